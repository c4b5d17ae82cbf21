#include "editor/helper/web_context.hpp"

#include <filesystem>
#include <string>
#include <system_error>

#include "editor/assets/web_bundle.hpp"
#include "log/debug_log.hpp"

namespace varnik::editor::helper {
namespace {

const char* reason_phrase(std::uint16_t status) {
  return status == 200 ? "OK" : "Not Found";
}

// Answers one request from the bundle. The response streams the bundle's own bytes, which live as
// long as the process, so nothing is copied.
void serve_request(WebKitURISchemeRequest* request, gpointer) {
  const auto answer = assets::serve_asset_request(webkit_uri_scheme_request_get_uri(request));
  GBytes* bytes = g_bytes_new_static(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, answer.status, reason_phrase(answer.status));
  if (answer.content_type) {
    const std::string type(*answer.content_type);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

WebKitWebContext* make_context() {
  const auto log_file = log::log_file_path();
  WebKitWebsiteDataManager* data = nullptr;
  if (log_file) {
    const std::string folder = log_file->parent_path().string();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);  // WebKit makes its own folders below it
    data = webkit_website_data_manager_new("base-data-directory", folder.c_str(), "base-cache-directory",
                                           folder.c_str(), nullptr);
  } else {
    // No private folder to keep the data in: none is kept on disk.
    data = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // One page, no browsing: the smallest caches do.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, kPageScheme, &serve_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
  return context;
}

}  // namespace

WebKitWebContext* shared_web_context() {
  static WebKitWebContext* const context = make_context();
  return context;
}

}  // namespace varnik::editor::helper
