// The program's command table.
#pragma once

#include "app/commands/dispatcher.hpp"

namespace app_lib::commands {

// Adds the body of every row of the program's table
// (app/page_contract/commands.hpp); stops when a row has none.
void register_program_commands(Dispatcher& dispatcher);

}  // namespace app_lib::commands
