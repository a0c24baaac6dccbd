// The member login, sign-up and password recovery pages of the stand-in service.
#include "testing/identity_stub/MemberPages.h"

#include <nlohmann/json.hpp>

#include "platform/foundation/PercentEncoding.h"

namespace identitystub {

namespace {

// Both the only redirect_uri the pages accept and the prefix of every callback URL they redirect
// to.
constexpr const char* kCallbackScheme = "orvoid://";

// Covers the five characters that matter in text and quoted attributes: `a"<b` becomes
// `a&quot;&lt;b`.
std::string escapeHTML(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The first value of each name.
std::map<std::string, std::string> firstValues(const Fields& fields) {
  std::map<std::string, std::string> values;
  for (const auto& [name, value] : fields) values.emplace(name, value);
  return values;
}

// A missing name reads as an empty string, so absent and empty fields are treated alike.
std::string valueOf(const std::map<std::string, std::string>& values, const std::string& name) {
  auto it = values.find(name);
  return it == values.end() ? std::string() : it->second;
}

// What every page of the sign-in road carries: where to send the member back, and whose app asks.
// Returns the reason when the request cannot be served.
std::optional<std::string> refusal(const TokenModel& tokens,
                                   const std::map<std::string, std::string>& values) {
  if (valueOf(values, "redirect_uri") != kCallbackScheme) return "Unknown redirect_uri";
  if (!tokens.isClient(valueOf(values, "client_id"), valueOf(values, "secret"))) {
    return "Unknown client";
  }
  return std::nullopt;
}

// The page's own parameters, as a query (for links) and as hidden fields (for forms); the member's
// input is never carried.
bool isCarried(const std::string& name) {
  return name != "username" && name != "password";
}

// The map iterates in name order, so the query is sorted by name: client_id, then redirect_uri,
// then secret. The result is empty, with no "?", when nothing is carried.
std::string carriedQuery(const std::map<std::string, std::string>& values) {
  std::string query;
  for (const auto& [name, value] : values) {
    if (!isCarried(name)) continue;
    query += query.empty() ? "?" : "&";
    query += platform::percentEncodeFormField(name) + "=" + platform::percentEncodeFormField(value);
  }
  return query;
}

// Both name and value are escaped because either may come straight from the request.
std::string hiddenFields(const std::map<std::string, std::string>& values) {
  std::string html;
  for (const auto& [name, value] : values) {
    if (!isCarried(name)) continue;
    html += "<input type=\"hidden\" name=\"" + escapeHTML(name) + "\" value=\"" +
            escapeHTML(value) + "\">\n";
  }
  return html;
}

// Only the title is escaped; content is inserted as it stands, so callers must escape anything
// from the request.
StubReply page(const std::string& title, const std::string& content, int status = 200) {
  return StubReply::text("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" +
                             escapeHTML(title) + "</title></head>\n<body>\n<h1>" +
                             escapeHTML(title) + "</h1>\n" + content + "</body></html>\n",
                         status, "text/html; charset=utf-8");
}

// A refused request gets status 400 with the reason escaped into the error paragraph.
StubReply errorPage(const std::string& reason) {
  return page("OrvoID Error", "<p id=\"error\">" + escapeHTML(reason) + "</p>\n", 400);
}

// A 302 with an empty body: the client is expected to follow the Location header.
StubReply redirect(const std::string& location) {
  StubReply reply = StubReply::text("", 302, "text/html");
  reply.headers.emplace_back("Location", location);
  return reply;
}

// An empty error adds nothing, so pages opened without an error show no error paragraph.
std::string errorLine(const std::string& error) {
  return error.empty() ? "" : "<p id=\"error\">" + escapeHTML(error) + "</p>\n";
}

// The id, action and label are inserted unescaped and must stay fixed strings. The credential
// inputs always start empty.
std::string credentialsForm(const std::string& id, const std::string& action,
                            const std::map<std::string, std::string>& values,
                            const std::string& submitLabel) {
  return "<form id=\"" + id + "\" method=\"post\" action=\"" + action + "\">\n" +
         hiddenFields(values) +
         "<input type=\"text\" name=\"username\" value=\"\">\n"
         "<input type=\"password\" name=\"password\" value=\"\">\n"
         "<input type=\"submit\" value=\"" +
         submitLabel + "\">\n</form>\n";
}

// The carried query contains "&", so it is escaped once more before going into the href
// attributes.
StubReply loginPage(const std::map<std::string, std::string>& values, const std::string& error) {
  const std::string query = escapeHTML(carriedQuery(values));
  return page("OrvoID Sign in",
              errorLine(error) + credentialsForm("login", "/member/login", values, "Sign in") +
                  "<a id=\"signup\" href=\"/member/signup" + query + "\">Sign up</a>\n" +
                  "<a id=\"forgot\" href=\"/member/forgetpassword" + query +
                  "\">Forgot password</a>\n" + "<a id=\"skip\" href=\"" + kCallbackScheme +
                  "user_skip\">Skip</a>\n");
}

StubReply signupPage(const std::map<std::string, std::string>& values, const std::string& error) {
  return page("OrvoID Sign up",
              errorLine(error) + credentialsForm("signup", "/member/signup", values, "Sign up"));
}

StubReply recoveryPage(const std::map<std::string, std::string>& values, const std::string& error) {
  return page("OrvoID Password recovery",
              errorLine(error) + "<form id=\"recovery\" method=\"post\" " +
                  "action=\"/member/forgetpassword\">\n" + hiddenFields(values) +
                  "<input type=\"text\" name=\"username\" value=\"\">\n"
                  "<input type=\"submit\" value=\"Send\">\n</form>\n");
}

}  // namespace

// The JSON is percent-encoded and becomes the whole query, with no name= in front.
std::string loginCallbackURL(const TokenPair& parentTokens) {
  const nlohmann::json tokens = {{"access_token", parentTokens.accessToken},
                                 {"refresh_token", parentTokens.refreshToken},
                                 {"expires_in", parentTokens.expiresIn}};
  return std::string(kCallbackScheme) + "login_success?" +
         platform::percentEncodeFormField(tokens.dump());
}

// Every handler captures tokens by reference rather than a copy, so all pages see the same members
// and clients.
void installMemberPages(IdentityStub& stub) {
  TokenModel& tokens = stub.tokens();  // lives as long as the stub and its handlers

  stub.setDefaultHandler("GET", "/member/login", [&tokens](const RecordedRequest& request) {
    const auto values = firstValues(request.query);
    if (auto reason = refusal(tokens, values)) return errorPage(*reason);
    return loginPage(values, "");
  });
  stub.setDefaultHandler("POST", "/member/login", [&tokens](const RecordedRequest& request) {
    const auto values = request.form();
    if (auto reason = refusal(tokens, values)) return errorPage(*reason);
    const auto member =
        tokens.authenticate(valueOf(values, "username"), valueOf(values, "password"));
    // A failed sign-in shows the form again with the carried parameters, but with empty
    // credentials.
    if (!member) return loginPage(values, "Wrong user name or password");
    return redirect(loginCallbackURL(tokens.issueParentTokens(member->username)));
  });

  stub.setDefaultHandler("GET", "/member/signup", [&tokens](const RecordedRequest& request) {
    const auto values = firstValues(request.query);
    if (auto reason = refusal(tokens, values)) return errorPage(*reason);
    return signupPage(values, "");
  });
  stub.setDefaultHandler("POST", "/member/signup", [&tokens](const RecordedRequest& request) {
    const auto values = request.form();
    if (auto reason = refusal(tokens, values)) return errorPage(*reason);
    const std::string username = valueOf(values, "username");
    // An empty or taken name is refused first, then a password shorter than 8 bytes. On success
    // nothing is stored here; only the callback redirect is sent.
    if (username.empty() || tokens.user(username)) {
      return signupPage(values, "This user name is not available");
    }
    if (valueOf(values, "password").size() < 8) {
      return signupPage(values, "The password needs at least 8 characters");
    }
    return redirect(std::string(kCallbackScheme) + "register_success");
  });

  // Unlike the other pages, recovery does no redirect_uri or client check.
  stub.setDefaultHandler("GET", "/member/forgetpassword", [](const RecordedRequest& request) {
    return recoveryPage(firstValues(request.query), "");
  });
  stub.setDefaultHandler("POST", "/member/forgetpassword",
                         [&tokens](const RecordedRequest& request) {
                           const auto values = request.form();
                           // Only whether the member exists is checked; on success the member is
                           // sent to the callback.
                           if (!tokens.user(valueOf(values, "username"))) {
                             return recoveryPage(values, "No member has this user name");
                           }
                           return redirect(std::string(kCallbackScheme) + "forgetpassword_success");
                         });
}

}  // namespace identitystub
