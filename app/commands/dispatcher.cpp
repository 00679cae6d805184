/*
 * Finds a page's call by name, starts it where its entry says and turns the outcome into a reply
 * on the call's responder. The table is filled through add and checked with check_every_row_bound
 * before calls arrive, and a defect found there stops the program. From then on dispatch looks the
 * name up with find and hands the entry to run, which wraps the body in one closure shared by the
 * inline, task and blocking ways. Started calls hold a reference to their entry, so the table must
 * not grow any more by then.
 */
#include "app/commands/dispatcher.hpp"

#include "core/base/fatal.hpp"
#include "core/base/log.hpp"
#include "core/json/write.hpp"
#include "core/text/log_safe.hpp"
#include "core/text/utf8.hpp"

#include <fmt/format.h>

#include <exception>
#include <memory>

namespace app_lib::commands {

namespace {

constexpr std::string_view log_target = "app_lib::commands";

}  // namespace

// The walk ends at the first text that fails. Numbers, booleans and null carry no text, so they
// pass through the default branch.
bool utf8_throughout(const nlohmann::ordered_json& value) {
    // Answers are the program's own records, a few levels deep.
    switch (value.type()) {
        case nlohmann::ordered_json::value_t::string:
            return vantro_core::text::utf8::is_valid(value.get_ref<const std::string&>());
        case nlohmann::ordered_json::value_t::array:
            for (const auto& element : value) {
                if (!utf8_throughout(element)) return false;
            }
            return true;
        case nlohmann::ordered_json::value_t::object:
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!vantro_core::text::utf8::is_valid(it.key()) || !utf8_throughout(it.value())) return false;
            }
            return true;
        default:
            return true;
    }
}

// The check runs before the writing, so to_text is only handed texts that are valid UTF-8.
std::expected<std::string, std::string> write_answer(const nlohmann::ordered_json& value) {
    if (!utf8_throughout(value)) return std::unexpected(std::string(invalid_utf8_text));
    return vantro_core::json::to_text(value);
}

void answer(Responder& responder, CommandResult result) {
    if (!result) {
        responder.error(std::move(result).error());
        return;
    }
    auto text = write_answer(*result);
    if (!text) {
        responder.error(std::move(text).error());
        return;
    }
    responder.json(std::move(*text));
}

// Bytes skip the UTF-8 check: a byte such as 255, which would refuse a JSON answer, goes out
// unchanged.
void answer(Responder& responder, RawResult result) {
    if (!result) {
        responder.error(std::move(result).error());
        return;
    }
    responder.raw(std::move(*result));
}

Spawner Spawner::app_runtime() {
    return Spawner{
        .task = [](runtime::Job job) { return runtime::app_runtime().spawn(std::move(job)); },
        .blocking = [](runtime::Job job) { return runtime::app_runtime().spawn_blocking(std::move(job)); },
    };
}

Dispatcher::Dispatcher(AppHandle& app, StateLookup states, Spawner spawner)
    : app_(app), states_(std::move(states)), spawner_(std::move(spawner)) {}

void Dispatcher::add(CommandEntry entry) {
    // find turns such lengths away before it looks at the table, so an entry with a name of 3 or
    // 48 bytes could not be reached, and the duplicate check below would miss it too.
    if (entry.name.size() < shortest_command_name || entry.name.size() > longest_command_name) {
        vantro_core::impossible(fmt::format("the command name `{}` cannot be called", entry.name));
    }
    if (find(entry.name) != nullptr) {
        vantro_core::impossible(fmt::format("the command `{}` is in the table twice", entry.name));
    }
    // Growing the vector can move the entries, which invalidates pointers from find and the
    // references that started calls hold.
    entries_.push_back(std::move(entry));
}

void Dispatcher::check_every_row_bound() const {
    for (const page_contract::CommandSpec& spec : page_contract::page_commands) {
        if (find(spec.name) == nullptr) vantro_core::impossible(fmt::format("the command `{}` has no body", spec.name));
    }
}

namespace detail {

void unfit_body(const page_contract::CommandSpec& spec, std::string_view why) {
    vantro_core::impossible(fmt::format("the body of the command `{}` does not fit its row: {}", spec.name, why));
}

void no_row(std::string_view name) {
    vantro_core::impossible(fmt::format("the command `{}` has no row in the program's table", name));
}

}  // namespace detail

const CommandEntry* Dispatcher::find(std::string_view name) const {
    if (name.size() < shortest_command_name || name.size() > longest_command_name) return nullptr;
    for (const CommandEntry& entry : entries_) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

// On false the invocation is untouched and the caller can still answer it. After true it may have
// been moved into a job, so the caller must not rely on its contents.
bool Dispatcher::dispatch(Invocation& invocation) const {
    const CommandEntry* entry = find(invocation.name);
    if (entry == nullptr) return false;
    run(*entry, invocation);
    return true;
}

void Dispatcher::run(const CommandEntry& entry, Invocation& invocation) const {
    // The entry and this dispatcher live as long as the program (or the
    // test that made them), longer than any call.
    auto call_once = [this, &entry](Invocation& owned) {
        Call call{.command = entry.name, .invocation = owned, .app = app_, .states = states_};
        try {
            entry.run(call);
        } catch (const std::exception& e) {
            // The log gets the text through log_safe, while the page gets it as thrown.
            vantro_core::log::error(log_target, "command {} failed: {}", entry.name,
                                    vantro_core::text::log_safe(e.what()));
            owned.responder->error(e.what());
        }
    };
    if (entry.runs == Runs::Inline) {
        call_once(invocation);
        return;
    }
    // The task owns the call; the page's arguments are moved, never copied
    // (a copy of a deeply nested value would recurse).
    auto job = [call_once, owned = std::make_shared<Invocation>(std::move(invocation))]() { call_once(*owned); };
    const auto& spawn = entry.runs == Runs::Blocking ? spawner_.blocking : spawner_.task;
    // A runtime that is shutting down drops the job: the process is ending
    // and the page with it.
    if (!spawn(std::move(job))) {
        vantro_core::log::warn(log_target, "command {} not started: the runtime is shutting down", entry.name);
    }
}

}  // namespace app_lib::commands
