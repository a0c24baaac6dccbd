#pragma once

#include <functional>
#include <optional>
#include <string>

#include "identity_sdk/OrvoIDAuthentication.h"

// The exchange of the identity app's parent tokens for the app's own: the SDK's
// getClientCredentialsPofile, or, where no request may go out (the fuzz target), a stand-in with
// the same contract (exactly one of the two callbacks, once).
using OrvoIDParentTokenExchange = std::function<void(
    const std::optional<std::string>& accessToken, const std::optional<std::string>& refreshToken,
    OrvoIDAuthentication::DictionaryBlock completed, OrvoIDAuthentication::FailedBlock failed)>;

// What handleOpenURL does with the answer's query: reads the two tokens, tests the source
// application, and for an accepted answer puts the overlay up, decrypts the tokens and starts
// `exchange` with them, whose outcome dismisses the overlay and reaches `sdk`'s delegate (as it is
// when the outcome comes). Returns whether the exchange was started. Main thread; `sdk` must
// outlive the exchange.
bool OrvoIDTakeAppAnswer(OrvoIDAuthentication& sdk, const std::optional<std::string>& query,
                         const std::optional<std::string>& sourceApplication,
                         const OrvoIDParentTokenExchange& exchange);
