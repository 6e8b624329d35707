#pragma once
// The handlers of the UI's routes: the sign-in page (`Index`), the sign-in post (`Login`) and the
// proxy status (`Check`).
#include <optional>
#include <string>

#include <httplib.h>

#include "orbalin/pkg/server/login_request.h"
#include "orbalin/pkg/server/pages.h"
#include "orbalin/pkg/server/web_server.h"

namespace orbalin::pkg::server {

// The posted form, and why binding it failed (the form then holds what could be bound).
struct BoundForm {
  LoginRequest form;
  std::optional<std::string> error;
};
BoundForm BindLoginForm(const httplib::Request& request);

class Routes {
 public:
  Routes(const ServerSettings& settings, Services& services, Pages& pages)
      : settings_(settings), services_(services), pages_(pages) {}

  void Index(const httplib::Request& request, httplib::Response& response);
  void Login(const httplib::Request& request, httplib::Response& response);
  void Check(const httplib::Request& request, httplib::Response& response);

 private:
  // The sign-in page with the form's values and, when set, an error.
  void RenderIndex(httplib::Response& response, const LoginRequest& form, const std::optional<std::string>& error);
  // The named page as HTML, with the status already set.
  void Html(httplib::Response& response, std::string_view name, const PageData& data);

  const ServerSettings& settings_;
  Services& services_;
  Pages& pages_;
};

}  // namespace orbalin::pkg::server
