// The shell's two URI schemes in every view: the page scheme serves the
// embedded page (the content security policy on its index), the local-file
// scheme ("vantro-file") serves files within the page's file scope
// (shell/page_files.hpp) to the shell's own pages only. Both are secure and
// CORS-enabled, answering with the page's origin.
#pragma once

#include "app/platform/embedded_assets.hpp"
#include "app/shell/page_files.hpp"

#include <webkit2/webkit2.h>

#include <functional>
#include <span>

namespace app_lib::platform {

class UriSchemes {
public:
    // `assets`: what the page scheme serves (outlive this); `is_shell_view`:
    // whether a view is one of the shell's windows.
    UriSchemes(std::span<const EmbeddedAsset> assets, std::function<bool(WebKitWebView*)> is_shell_view);
    UriSchemes(const UriSchemes&) = delete;
    UriSchemes& operator=(const UriSchemes&) = delete;

    // Main thread, before the first view loads.
    void register_on(WebKitWebContext* context);

    // What the local-file scheme may serve. Any thread.
    shell::PageFileScope& file_scope() { return file_scope_; }
    const shell::PageFileScope& file_scope() const { return file_scope_; }

private:
    void serve_page(WebKitURISchemeRequest* request);
    void serve_file(WebKitURISchemeRequest* request);

    DecompressedAssets assets_;
    std::function<bool(WebKitWebView*)> is_shell_view_;
    shell::PageFileScope file_scope_;
};

}  // namespace app_lib::platform
