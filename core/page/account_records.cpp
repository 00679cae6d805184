#include "core/page/account_records.hpp"
