/*
 * Ties the JSON key `edition` to its member; the record macro builds the readers from that list.
 */
#include "core/account_info/answers.hpp"

#include "core/client/answer_record.hpp"

#include <array>

namespace vantro_core::account_info {

namespace {

auto fields_of(AccountInfo& r) { return std::array{json::value::field("edition", r.edition)}; }

}  // namespace

VANTRO_ANSWER_RECORD(AccountInfo)

}  // namespace vantro_core::account_info
