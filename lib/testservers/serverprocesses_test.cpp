#include "lib/testservers/serverprocesses.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

namespace korvatine::testservers {
namespace {

// Outgoing connections of the tests running beside take their local ports
// from this range: a port handed out there can be gone before the server binds.
TEST(FreePort, LiesOutsideTheRangeOfOutgoingConnectionsAndCanBeBound) {
  int low = 32768, high = 60999;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
  if (low <= 11000 && high >= 64535) GTEST_SKIP() << "no room outside " << low << "-" << high;
  for (int i = 0; i < 50; ++i) {
    const int port = FreePort();
    EXPECT_TRUE(port < low || port > high) << port << " in " << low << "-" << high;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << port;
    ::close(fd);
  }
}

}  // namespace
}  // namespace korvatine::testservers
