#pragma once

#include "testing/identity_stub/IdentityStub.h"

namespace testsupport {

// The stand-in identity service started on a free port, with the SDK pointed at it: its hosts
// override applied and its certificate authority as the only trust anchor. Going away puts the
// compiled-in hosts and the system trust store back.
class ServiceStand {
 public:
  // `prepare` runs before the server starts (to add pages to it).
  explicit ServiceStand(void (*prepare)(identitystub::IdentityStub&) = nullptr);
  ~ServiceStand();
  ServiceStand(const ServiceStand&) = delete;
  ServiceStand& operator=(const ServiceStand&) = delete;

  identitystub::IdentityStub& stub() { return stub_; }

 private:
  identitystub::IdentityStub stub_;
};

}  // namespace testsupport
