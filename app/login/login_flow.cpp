/*
 * One optional string under one mutex holds the wanted flow, so storing a new id makes the old one
 * stale at once.
 */
#include "app/login/login_flow.hpp"

namespace app_lib::login {

void LoginFlow::set(std::string flow_id) {
    std::lock_guard lock(mutex_);
    current_ = std::move(flow_id);
}

void LoginFlow::clear() {
    std::lock_guard lock(mutex_);
    current_.reset();
}

bool LoginFlow::is_current(std::string_view flow_id) const {
    std::lock_guard lock(mutex_);
    return current_.has_value() && *current_ == flow_id;
}

}  // namespace app_lib::login
