#pragma once

#include <string>

#include "testing/identity_stub/IdentityStub.h"

namespace identitystub {

// The member web pages of the stand-in service, added to a stub's handler table:
//
//   GET  /member/login           the login form (the query must carry redirect_uri "orvoid://" and
//                                a known client's client_id and secret; else a 400 page)
//   POST /member/login           a member's credentials: on success a 302 to the callback
//                                "orvoid://login_success?" followed by the percent-encoded token
//                                JSON {"access_token", "refresh_token", "expires_in"} (parent
//                                tokens issued by the stub's token model); wrong credentials give
//                                the form again with an error
//   GET  /member/signup          the sign-up form (same checks as the login page)
//   POST /member/signup          a 302 to "orvoid://register_success" for a free user name and a
//                                password of at least 8 characters; else the form with an error
//   GET  /member/forgetpassword  the password recovery form
//   POST /member/forgetpassword  a 302 to "orvoid://forgetpassword_success" for a known member
//
// The login page also links to "orvoid://user_skip" (link id "skip"), to the sign-up page
// (id "signup") and to the recovery page (id "forgot"). Forms carry the page's query along in
// hidden fields. The members are the token model's fixed ones; sign-up checks the form but adds
// no member, as the token model's members are fixed.
//
// Element ids a user (a test, the demo) works with: form "login" (fields "username",
// "password"), form "signup" (the same), form "recovery" (field "username"); the page title is
// "OrvoID Sign in", "OrvoID Sign up" or "OrvoID Password recovery", and an error shows in
// <p id="error">.
void installMemberPages(IdentityStub& stub);

// The callback address the login page sends a member to after a successful sign-in.
std::string loginCallbackURL(const TokenPair& parentTokens);

}  // namespace identitystub
