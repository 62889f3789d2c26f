#include "lun_layout.h"

#include <atomic>

namespace vqdev {

namespace {

// Refuses every layout: stands in until the image builder provides the
// writer.
class RefusingWriter : public LunLayoutWriter {
 public:
  bool SetLayout(const LunLayout*, int) override { return false; }
  int Run() override { return 0; }
};

LunLayoutWriterFactory g_factory = nullptr;
std::atomic<bool> g_changedDrive{false};

}  // namespace

void SetLunLayoutChangedDrive(bool changed) { g_changedDrive = changed; }
bool LunLayoutChangedDrive() { return g_changedDrive; }

void SetLunLayoutWriterFactory(LunLayoutWriterFactory factory) { g_factory = factory; }

std::unique_ptr<LunLayoutWriter> CreateLunLayoutWriter(CScsiDeviceManager& manager, int dev) {
  if (g_factory) {
    // A factory may return null; that case falls through to the refusing writer.
    if (auto writer = g_factory(manager, dev)) return writer;
  }
  return std::make_unique<RefusingWriter>();
}

}  // namespace vqdev
