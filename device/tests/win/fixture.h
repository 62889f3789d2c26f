// A fake port with one drive installed for the duration of a test.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "fake_port.h"
#include "vqdll.h"

namespace vqtest {

class FakeDriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = std::make_unique<FakePort>();
    port->drives.emplace_back();
    drive().letters = "C";
    vqdev::SetPortForTesting(port.get());
  }
  void TearDown() override {
    VQDLL_CloseDevices();
    vqdev::SetPortForTesting(nullptr);
    port.reset();
  }
  FakeDrive& drive(int i = 0) { return port->drives[i]; }
  // Blocks sent since the log was last cleared whose first bytes match.
  int Sent(std::initializer_list<uint8_t> head) const {
    int n = 0;
    for (const auto& c : port->cdbs)
      if (std::equal(head.begin(), head.end(), c.begin())) ++n;
    return n;
  }
  std::unique_ptr<FakePort> port;
};

}  // namespace vqtest
