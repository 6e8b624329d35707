#include "orbalin/pkg/server/routes.h"

#include <nlohmann/json.hpp>

namespace orbalin::pkg::server {

BoundForm BindLoginForm(const httplib::Request& request) {
  BoundForm bound;
  const auto type = request.get_header_value("Content-Type");
  const bool multipart = request.is_multipart_form_data();
  if (!multipart && !type.starts_with("application/x-www-form-urlencoded")) {
    bound.error = "not a form";
    return bound;
  }
  // httplib keeps the fields of a urlencoded body with the query's, and a multipart body's apart.
  auto field = [&](const char* name) -> std::optional<std::string> {
    if (multipart) {
      if (request.has_file(name)) return request.get_file_value(name).content;
    } else if (request.has_param(name)) {
      return request.get_param_value(name);
    }
    return std::nullopt;
  };
  auto username = field("username");
  auto password = field("password");
  bound.form = {username.value_or(""), password.value_or(""), field("remember").value_or("")};
  // An unticked box sends nothing; the other two are always on the page.
  if (!username || !password) bound.error = "missing fields";
  return bound;
}

void Routes::Index(const httplib::Request&, httplib::Response& response) {
  LoginRequest form;
  if (auto stored = services_.store.get("loginRequest")) {
    if (auto decoded = DecodeLoginRequest(*stored)) form = std::move(*decoded);
  }
  RenderIndex(response, form, std::nullopt);
}

void Routes::Login(const httplib::Request& request, httplib::Response& response) {
  auto [form, binding_error] = BindLoginForm(request);
  // In this order: a form that cannot be bound marks the reply 400 and the sign-in goes on with
  // what was bound, so the page that follows tells the user what the service made of it.
  if (binding_error) {
    response.status = 400;
    services_.log("login form: " + *binding_error);
  }
  std::string unique_id = services_.machine_id();
  services_.log("uniqueID: " + unique_id);

  auto hand_over = services_.sign_in(Credentials{form.username, form.password, unique_id});
  if (!hand_over) {
    RenderIndex(response, form, hand_over.error());
    return;
  }
  if (auto stored = services_.store.put("loginRequest", EncodeLoginRequest(form)); !stored) {
    services_.log("store loginRequest: " + stored.error());
  }
  // The tray controller closes the window that shows this page, so nothing is rendered.
  (*hand_over)();
  response.status = 200;
}

void Routes::Check(const httplib::Request&, httplib::Response& response) {
  bool proxy_set = false;
  if (auto stored = services_.store.get("proxy")) {
    auto doc = nlohmann::json::parse(*stored, nullptr, /*allow_exceptions=*/false);
    proxy_set = doc.is_boolean() && doc.get<bool>();
  }
  response.status = proxy_set ? 200 : 400;
  response.set_content("null", "application/json; charset=utf-8");
}

void Routes::RenderIndex(httplib::Response& response, const LoginRequest& form, const std::optional<std::string>& error) {
  const bool remembered = !form.remember.empty();
  PageData req;
  req.set("username", form.username);
  // The password goes back into the page only for a user who asked to be remembered.
  req.set("password", remembered ? form.password : std::string());
  req.set("remember", remembered);
  PageData data;
  data.set("title", settings_.title);
  data.set("footer", settings_.footer);
  data.set("req", req);
  if (error && !error->empty()) data.set("error", *error);
  Html(response, "index", data);
}

void Routes::Html(httplib::Response& response, std::string_view name, const PageData& data) {
  auto page = pages_.Render(name, data);
  if (!page) {
    services_.log("render " + std::string(name) + ": " + page.error());
    response.status = 500;
    return;
  }
  if (response.status == -1) response.status = 200;
  // The page may carry a password: keep it out of caches and out of other sites' frames.
  response.set_header("Cache-Control", "no-store");
  response.set_header("X-Frame-Options", "DENY");
  response.set_header("Content-Security-Policy", "frame-ancestors 'none'");
  response.set_content(std::move(*page), "text/html");
}

}  // namespace orbalin::pkg::server
