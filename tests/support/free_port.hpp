#pragma once
// Ports for the servers a test starts that cannot be told to pick one themselves.
namespace hx::testing {

// A TCP port on 127.0.0.1 that nobody listens on right now (0 when none can be had).
// Another process may take it before the test's server does; on loopback in a test
// run that is rare enough.
int FreeTcpPort();

}  // namespace hx::testing
