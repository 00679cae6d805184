// The states that the set-up hook registers for the page's commands, in this
// order: the Dao, the Client, the login-flow holder. They live until the
// process ends (or, in tests, until the set-up's backend is stopped); any
// thread may use them: the Dao and the Client are handles onto shared inner
// objects, and the login-flow holder guards its value with a mutex.
#pragma once

#include "app/login/login_flow.hpp"
#include "core/client/client.hpp"
#include "core/db/front_dao/front_dao.hpp"

#include <utility>

namespace app_lib {

struct SharedStates {
    SharedStates(vantro_core::db::front_dao::Dao dao_, vantro_core::client::Client client_)
        : dao(std::move(dao_)), client(std::move(client_)) {}

    vantro_core::db::front_dao::Dao dao;
    vantro_core::client::Client client;
    login::LoginFlow login_flow;
};

}  // namespace app_lib
