// The application's own scheme: serves the embedded front end to the views, and nothing to a
// request that does not come from one of the application's pages.

#include <string>

#include "desktop/config/assets.hpp"
#include "desktop/shell/app_origin.hpp"
#include "desktop/window/shell_impl.hpp"

namespace bv {
namespace {

// The reason is a borrowed pointer: each reply built below points it at a string literal, so
// nothing has to free it.
struct AssetReply {
  int status = 200;
  const char* reason = "OK";
  std::string content_type = "text/plain; charset=utf-8";
  std::string bytes;
};

// Failures become replies, not errors: a null or foreign URI and an unknown asset all give the
// same 404, and a null path is looked up as the empty one.
AssetReply asset_reply(const ApplicationContext& context, const char* uri, const char* path) {
  const EmbeddedAsset* asset = nullptr;
  if (uri && is_app_page_uri(uri)) asset = find_asset(context.assets, asset_key_for_path(path ? path : ""));
  if (!asset) return AssetReply{404, "Not Found", "text/plain; charset=utf-8", "not found"};
  auto decoded = decompress_asset(*asset);
  if (!decoded) return AssetReply{500, "Internal Server Error", "text/plain; charset=utf-8", decoded.error()};
  return AssetReply{200, "OK", std::string(asset->content_type), std::move(*decoded)};
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  const auto* impl = static_cast<const GtkShell::Impl*>(data);
  AssetReply reply = asset_reply(impl->context, webkit_uri_scheme_request_get_uri(request),
                                 webkit_uri_scheme_request_get_path(request));
  // g_bytes_new copies the body and the stream holds its own reference to that copy, so WebKit can
  // go on reading after this function has returned and the reply is gone.
  GBytesRef body(g_bytes_new(reply.bytes.data(), reply.bytes.size()));
  auto stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(body.get()));
  auto response = GRef<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(reply.bytes.size())));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(reply.status), reply.reason);
  // WebKit gets the bare type here: "text/plain; charset=utf-8" becomes "text/plain", and a type
  // without a semicolon stays whole, since find then yields npos. The charset travels in the
  // Content-Type header below.
  const std::string mime = reply.content_type.substr(0, reply.content_type.find(';'));
  webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", reply.content_type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void GtkShell::Impl::register_asset_scheme() {
  const std::string scheme(kAppScheme);
  // The handler gets this object as a bare pointer with no destroy callback, so it must outlive
  // any request the context can still serve.
  webkit_web_context_register_uri_scheme(web_context.get(), scheme.c_str(), serve_asset, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace bv
