// Text with the query of every URL in it left out, for logs: the query of a
// pre-signed storage URL is its signature, a credential while it lasts.
#pragma once

#include <string>
#include <string_view>

namespace vantro_core::text {

// A URL starts at its scheme's "://" or, as the target of a request line, at
// a "/" right after a blank; its query at the first "?" after that; both run
// to the next blank or quote. Such a URL holds neither blanks nor quotes, so
// its whole query goes, replaced by `marker` ("" leaves no trace). Everything
// else is kept as it is, JSON text included (its strings end at a quote).
std::string without_url_queries(std::string_view text, std::string_view marker = {});

}  // namespace vantro_core::text
