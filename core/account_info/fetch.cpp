/*
 * Runs request, parse and store in that order, each failure returning its own text at once, so the
 * database is written only after the whole answer has been read.
 */
#include "core/account_info/fetch.hpp"

#include "core/account_info/answers.hpp"
#include "core/base/log.hpp"
#include "core/text/log_safe.hpp"

namespace vantro_core::account_info {

namespace {
constexpr std::string_view account_info_path = "user/account-info";
}

std::expected<void, std::string> fetch_account_info(const client::Client& client, const db::front_dao::Dao& dao) {
    auto answer = client.get_json(account_info_path);
    if (!answer) return std::unexpected(answer.error().to_user_text());
    auto info = AccountInfo::from_json_value(*answer);
    if (!info) {
        const std::string reader_text = info.error().text();
        // The text can quote values from the answer, so it is made log-safe here; the caller gets
        // it unchanged.
        log::warn(log_target, "failed to parse AccountInfo: {}", text::log_safe(reader_text));
        return std::unexpected("Failed to parse AccountInfo: " + reader_text);
    }
    if (auto stored = dao.set_edition(info->edition); !stored) return std::unexpected(stored.error().text);
    return {};
}

}  // namespace vantro_core::account_info
