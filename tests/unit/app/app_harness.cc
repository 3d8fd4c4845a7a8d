/*
 * Surrounds the object under test with scripted system objects in the fake kernel, delivers
 * messages to its entries, and decodes what it sent. The constructor installs the answers of the
 * virtual robot and the logger; the lifecycle and notify methods then each hand one message to a
 * numbered entry and return how that delivery ended. The readers keep no copies and go through the
 * kernel's log again at every call. Init has to come before Connect, which otherwise gets no
 * reply.
 */
#include "tests/unit/app/app_harness.h"

#include <gtest/gtest.h>

#include <cstring>

#include "app/sensor_table.h"

extern "C" void VizezImagePrologue(void* startupBlock);

namespace app_test {

namespace {

using fake::Kernel;
using fake::Words;

constexpr const char* kPrompt = "Hit return key> ";
constexpr size_t kDescriptors = 0xC4;
constexpr size_t kDescriptorSize = 32;

template <typename T>
void Put(Bytes& bytes, size_t offset, T value) {
  // Copies bytes because the buffer gives no typed object to store through. There is no bounds
  // check: offset + sizeof value must fit in bytes.
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

std::string LocatorOf(const Bytes& request) {
  if (request.size() < 4) return {};
  const char* text = reinterpret_cast<const char*>(request.data() + 4);
  return std::string(text, strnlen(text, request.size() - 4));
}

LoggerLine DecodeLogMessage(const Bytes& bytes) {
  EXPECT_EQ(bytes.size(), 256u);
  EXPECT_EQ(fake::WordAt(bytes, 0), 12u);
  LoggerLine line;
  line.priority = static_cast<int32_t>(fake::WordAt(bytes, 8));
  // EXPECT_EQ records a failure but does not stop, so the length is tested again here: below 12
  // bytes, size - 12 would wrap to a huge bound. A full message leaves 244 bytes for the text.
  if (bytes.size() > 12) {
    const char* text = reinterpret_cast<const char*>(bytes.data() + 12);
    line.text.assign(text, strnlen(text, bytes.size() - 12));
  }
  return line;
}

// The four lifecycle requests carry the same three zero words; the entry number, 0 to 3, tells
// them apart.
fake::Bytes Lifecycle() {
  return Words({0, 0, 0});
}

}  // namespace

Bytes BuildRecord(const std::vector<Entry>& entries, std::optional<uint32_t> numData) {
  const size_t n = entries.size();
  // Rounds up to a multiple of 16. For 34 entries the descriptors end at 196 + 1088 = 1284, so the
  // frames start at 1296 (0x510) and the record has 1296 + 2176 = 3472 bytes.
  const size_t dataStart = (kDescriptors + kDescriptorSize * n + 15) / 16 * 16;
  const size_t size = dataStart + 64 * n;
  Bytes bytes(size, 0);
  Put<uint32_t>(bytes, 0x20, numData.value_or(static_cast<uint32_t>(n)));
  for (size_t j = 0; j < n; ++j) {
    const Entry& e = entries[j];
    const size_t d = kDescriptors + kDescriptorSize * j;
    const uint32_t offset = e.dataOffset.value_or(static_cast<uint32_t>(dataStart + 64 * j));
    Put<int32_t>(bytes, d + 0, e.primitiveID);
    Put<uint32_t>(bytes, d + 4, e.frameNumber);
    Put<uint32_t>(bytes, d + 8, e.numFrames);
    Put<uint32_t>(bytes, d + 16, offset);
    // Widening before the addition keeps an offset such as 0xFFFFFFF0 from wrapping to a small sum
    // where size_t has 64 bits. The descriptor keeps the bad offset; only the copy is skipped.
    // Where entries share an offset, the later one's frames remain.
    if (static_cast<size_t>(offset) + 64 > size) continue;
    std::memcpy(bytes.data() + offset, e.frames.data(), sizeof e.frames);
  }
  return bytes;
}

std::vector<Entry> ExampleEntries(uint32_t frameNumber) {
  std::vector<Entry> entries(kNumberOfSensors);
  for (size_t j = 0; j < entries.size(); ++j) {
    Entry& e = entries[j];
    e.primitiveID = PrimitiveOf(j);
    e.frameNumber = frameNumber + static_cast<uint32_t>(j);
    for (int f = 0; f < 4; ++f) {
      const int k = static_cast<int>(j);
      // Entry 2, frame 1 gets {201, 7, -1, 1021, 9, 0}.
      e.frames[f] = {
          100 * k + f,       static_cast<uint16_t>(3 * k + f), static_cast<int16_t>(f - 2),
          1000 + 10 * k + f, static_cast<uint16_t>(k + 7 * f), 0};
    }
  }
  const auto set = [&](size_t j, std::array<int32_t, 4> values) {
    for (int f = 0; f < 4; ++f) entries[j].frames[f] = {values[f], 0, 0, 0, 0, 0};
  };
  set(0, {15, 14, 16, 15});
  set(1, {-120, -118, -121, -119});
  const int16_t pwm[4] = {-3, 0, 2, 1};
  const int32_t tail[4] = {1200, 1210, 1190, 1205};
  for (int f = 0; f < 4; ++f) entries[33].frames[f] = {tail[f], 0, pwm[f], 1200, 0, 0};
  return entries;
}

AppHarness::AppHarness() {
  // The loader's part: the prologue registers the image's entry table.
  Kernel().RunPrologue(&VizezImagePrologue, 16384);
  Kernel().Reset();
  self = Kernel().SelfOID();
  serviceManager = Kernel().AddObject("OServiceManager");
  logger = Kernel().AddObject("OSystemLogger");
  virtualRobot = Kernel().AddObject("OVirtualRobot");
  powerManager = Kernel().AddObject("OPowerManager");
  publisher = Kernel().AddObject("SensorPublisher");
  for (size_t i = 0; i < kNumberOfSensors; ++i) {
    primitives_[kZOD5Sensors[i].locator] = {0, PrimitiveOf(i)};
  }
  // The handler captures this, so the harness must stay in place while the kernel may call it. A
  // status from FailAllPrimitives wins over the table, and a locator the table lacks gets status
  // 99.
  Kernel().OnCall(virtualRobot, 4, [this](const Bytes& request) {
    EXPECT_EQ(request.size(), 132u);
    EXPECT_EQ(fake::WordAt(request, 0), 1024u);
    if (failAll_) return fake::CallReply{Words({1025, static_cast<uint32_t>(*failAll_), 0}), 0};
    const auto it = primitives_.find(LocatorOf(request));
    if (it == primitives_.end()) return fake::CallReply{Words({1025, 99, 0}), 0};
    return fake::CallReply{Words({1025, static_cast<uint32_t>(it->second.first),
                                  static_cast<uint32_t>(it->second.second)}),
                           0};
  });
  Kernel().OnCall(logger, 4, [this](const Bytes& request) {
    // Counting while the call is being answered captures the reads made before this prompt; a
    // total taken after the run would include later ones.
    if (DecodeLogMessage(request).text == kPrompt) readsBeforePrompt_.push_back(ConsoleReads());
    return fake::CallReply{Words({2, 0}), 0};
  });
  Kernel().OnSend([this](OID to, Selector, const void*, uint32_t) {
    if (to == publisher) readsBeforePublisher_.push_back(ConsoleReads());
  });
}

void AppHarness::SetPrimitive(const std::string& locator, int32_t status, int32_t id) {
  primitives_[locator] = {status, id};
}

void AppHarness::FailAllPrimitives(int32_t status) {
  failAll_ = status;
}

fake::Delivery AppHarness::Init() {
  return Kernel().DeliverTo(0, Lifecycle());
}

fake::Delivery AppHarness::Connect() {
  Bytes request = Words({6, 0, publisher, kPublisherControl});
  const std::string name = "SensorPublisher.SensorFrame.S";
  request.insert(request.end(), name.begin(), name.end());
  request.resize(16 + 128, 0);
  // Queued before the delivery because the object contacts the publisher while it handles the
  // connect request.
  Kernel().QueueReceivedReply(Words({13, 0, publisher, kPublisherReady, 4}));
  return Kernel().DeliverTo(6, request);
}

fake::Delivery AppHarness::Start() {
  return Kernel().DeliverTo(1, Lifecycle());
}

fake::Delivery AppHarness::Stop() {
  return Kernel().DeliverTo(2, Lifecycle());
}

fake::Delivery AppHarness::Destroy() {
  return Kernel().DeliverTo(3, Lifecycle());
}

void AppHarness::Boot() {
  Init();
  Connect();
  Start();
}

fake::Delivery AppHarness::Notify(const Bytes& record, uint32_t offset,
                                  std::optional<uint32_t> size) {
  // The region is offset bytes longer than the record. The claimed size does not affect it, so a
  // test can claim more or less than was copied.
  const uint32_t region = Kernel().CreateForeignRegion(offset + record.size(), publisher);
  std::memcpy(Kernel().ForeignAddress(region) + offset, record.data(), record.size());
  const uint32_t claimed = size.value_or(static_cast<uint32_t>(record.size()));
  // One slot, one unit: {handle, region, offset, size}.
  return DeliverNotify(Words({0x106, publisher, kPublisherReady, 1u | (1u << 16),
                              kPublisherNotifyHandle, region, offset, claimed}));
}

fake::Delivery AppHarness::DeliverNotify(const Bytes& message) {
  return Kernel().DeliverTo(7, message);
}

std::vector<LoggerLine> AppHarness::LoggerLines() const {
  std::vector<LoggerLine> lines;
  for (const fake::Message& m : Kernel().MessagesTo(logger, 4)) {
    EXPECT_EQ(m.transfer, fake::Transfer::kCall);
    lines.push_back(DecodeLogMessage(m.bytes));
  }
  return lines;
}

std::vector<std::string> AppHarness::Printed() const {
  std::vector<std::string> texts;
  for (const LoggerLine& line : LoggerLines()) {
    if (line.priority == -2) texts.push_back(line.text);
  }
  return texts;
}

std::string AppHarness::PrintedText() const {
  std::string text;
  for (const std::string& fragment : Printed()) text += fragment;
  return text;
}

std::vector<fake::Message> AppHarness::ReadyMessages() const {
  return Kernel().MessagesTo(publisher, kPublisherReady);
}

int AppHarness::ConsoleReads() {
  int reads = 0;
  for (const fake::GateCall& c : Kernel().Calls()) {
    if (c.slot == -1 && c.serviceClass == VIZEZ_CLASS_CONSOLE &&
        c.function == VIZEZ_FN_CONSOLE_READ) {
      ++reads;
    }
  }
  return reads;
}

// Counts requests whatever the answer was, so failed opens are included.
int AppHarness::OpenRequests() const {
  return static_cast<int>(Kernel().MessagesTo(virtualRobot, 4).size());
}

}  // namespace app_test
