#include "core/sync/step.hpp"

namespace vantro_core::sync {

// The steps are filled in as they are built.
std::span<const Step> default_steps() { return {}; }

}  // namespace vantro_core::sync
