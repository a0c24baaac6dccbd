#include "tests/support/ServiceStand.h"

#include "identity_sdk/OrvoIDService.h"
#include "platform/net/HTTPTransport.h"

namespace testsupport {

ServiceStand::ServiceStand(void (*prepare)(identitystub::IdentityStub&)) {
  if (prepare) prepare(stub_);
  stub_.start();
  platform::HTTPTransport::setTrustedCAFile(stub_.caFile());
  OrvoIDService::applyHostsOverride(stub_.hostsOverride());
}

ServiceStand::~ServiceStand() {
  OrvoIDService::resetHosts();
  platform::HTTPTransport::setTrustedCAFile("");
}

}  // namespace testsupport
