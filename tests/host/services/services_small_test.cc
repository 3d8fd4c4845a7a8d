// The logger, the object manager and the power manager, called by a driver
// object with exact bytes.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#include "host/services/object_manager.h"
#include "host/services/power_manager.h"
#include "host/services/system_logger.h"
#include "tests/host/services/services_support.h"

namespace hosttest {
namespace {

using namespace host;

Bytes LogMessage(int32_t priority, std::string_view text) {
  // The second word is a filler: the logger's tag is expected to show the calling object's OID,
  // not this value. The text field has 256 - 12 = 244 bytes.
  return Record({12, 0xFFFFFFFF, static_cast<uint32_t>(priority)}, 256, 12, text);
}

std::string Tagged(OID oid, int priority, const std::string& text) {
  // The longest prefix has 5 + 8 + 6 + 11 + 2 = 32 characters, with a priority such as
  // -2147483648, so it fits with its terminator.
  char prefix[48];
  std::snprintf(prefix, sizeof prefix, "[oid:%08" PRIx32 ",prio:%d] ", oid, priority);
  return prefix + text + "\n";
}

TEST_F(ServicesTest, LoggerWritesEachPriorityInItsForm) {
  const OID logger = Add<SystemLogger>()->Oid();
  const OID me = driver_->Oid();
  struct Case {
    const char* what;
    std::vector<Bytes> messages;
    std::string console;
  };
  // One logger serves all rows, so an unfinished line would carry over into the next row. The last
  // row leaves "short" without a line end; a tagged row after it would start with an extra one, as
  // after the prompt. Its 18 bytes are the 12-byte header, five letters and the terminator.
  const Case cases[] = {
      {"printed text exactly as sent",
       {LogMessage(-2, "  ACC X  12\t"), LogMessage(-2, "|\n")},
       "  ACC X  12\t|\n"},
      {"a line gets its line end", {LogMessage(-1, "index built")}, "index built\n"},
      {"a log line carries the sender and the priority",
       {LogMessage(1, "OServiceManagerProxy::Connect() : Call() error -3")},
       Tagged(me, 1, "OServiceManagerProxy::Connect() : Call() error -3")},
      {"negative and large priorities",
       {LogMessage(-7, "a"), LogMessage(2147483647, "b")},
       Tagged(me, -7, "a") + Tagged(me, 2147483647, "b")},
      {"a log line after a prompt starts a line of its own",
       {LogMessage(-2, "Hit return key> "), LogMessage(1, "late")},
       "Hit return key> \n" + Tagged(me, 1, "late")},
      {"a message sent short, its text ended inside it",
       {Prefix(LogMessage(-2, "short"), 18)},
       "short"},
  };
  for (const Case& c : cases) {
    console_.clear();
    for (const Bytes& m : c.messages) {
      const CallResult r = CallFromDriver(logger, 4, m, 8);
      EXPECT_EQ(r.status, 0) << c.what;
      EXPECT_EQ(r.reply, Words({2, 0})) << c.what;
    }
    // The console may hold output back, so it is flushed before the collected text is compared.
    kernel().console().Flush();
    EXPECT_EQ(console_, c.console) << c.what;
  }
}

TEST_F(ServicesTest, LoggerRefusesWhatIsNotALogMessage) {
  const OID logger = Add<SystemLogger>()->Oid();
  Bytes unterminated = LogMessage(-2, "");
  // Fills all 244 bytes of the text field, so the record has no terminator.
  std::memset(unterminated.data() + 12, 'x', 244);
  struct Case {
    const char* what;
    Bytes message;
    uint32_t status;
  };
  // The row with code 13 carries priority -2 and a proper text, so only the code can be the reason
  // for its refusal. The row cut to 16 bytes keeps four characters of the text and no terminator.
  const Case cases[] = {
      {"shorter than the header", Words({12, 0}), 3},
      {"another record code", Record({13, 0, 0xFFFFFFFE}, 256, 12, "text"), 3},
      {"no terminator in the text field", unterminated, 4},
      {"no terminator in the bytes sent", Prefix(LogMessage(-2, "cut off"), 16), 4},
  };
  for (const Case& c : cases) {
    const CallResult r = CallFromDriver(logger, 4, c.message, 8);
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.reply, Words({2, c.status})) << c.what;
  }
  kernel().console().Flush();
  // A refused message must not reach the console even in part, such as the "cut " that did arrive.
  EXPECT_EQ(console_, "");
}

TEST_F(ServicesTest, ObjectManagerAnswersEveryCallWithSuccess) {
  const OID manager = Add<ObjectManager>()->Oid();
  EXPECT_EQ(kernel().Find("OObjectManager"), manager);
  for (const Selector s : {4, 5, 31, 63}) {
    const CallResult r = CallFromDriver(manager, s, Words({0x1234, 5}), 12);
    EXPECT_EQ(r.status, 0) << s;
    // The reply is just two words, so the last four bytes of the 12-byte buffer keep the 0xEE that
    // was preset before the call.
    EXPECT_EQ(r.reply, (Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE})) << s;
  }
}

TEST_F(ServicesTest, PowerManagerTakesTheFlagAndAnswersItsOtherEntries) {
  PowerManager* power = Add<PowerManager>();
  const OID manager = power->Oid();
  EXPECT_FALSE(power->FlagOf(driver_->Oid()).has_value());
  // The first four bytes are 0x0407 = 1031 in little-endian order. The flag is the single byte
  // after them; the nonzero reserved bytes show that it isn't read as a whole word.
  const Bytes flag = {0x07, 0x04, 0, 0, 1, 0xAA, 0xBB, 0xCC};  // {1031, flag 1, reserved}
  CallResult r = CallFromDriver(manager, 7, flag, 8);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.reply, Words({2, 0}));
  EXPECT_EQ(power->FlagOf(driver_->Oid()), 1);

  struct Case {
    const char* what;
    Bytes request;
    uint32_t status;
  };
  // The 5-byte prefix does contain the flag byte but is refused all the same. The other row
  // carries flag 0, so if it were taken by mistake, the check after the loop would find 0 instead
  // of 1.
  const Case refused[] = {
      {"shorter than 8 bytes", Prefix(flag, 5), 3},
      {"another record code", Bytes{0x08, 0x04, 0, 0, 0, 0, 0, 0}, 3},
  };
  for (const Case& c : refused) {
    r = CallFromDriver(manager, 7, c.request, 8);
    EXPECT_EQ(r.reply, Words({2, c.status})) << c.what;
  }
  EXPECT_EQ(power->FlagOf(driver_->Oid()), 1) << "a refused request leaves the flag";

  for (const Selector s : {4, 5, 6, 8, 30, 31, 34}) {
    r = CallFromDriver(manager, s, Words({0}), 8);
    EXPECT_EQ(r.status, 0) << s;
    EXPECT_EQ(r.reply, Words({2, 0})) << s;
  }
  // Here the call itself fails, unlike a refused request, which is a successful call with a status
  // in its reply.
  r = CallFromDriver(manager, 26, Words({0}), 8);
  EXPECT_EQ(r.status, kErrUnknownSelector) << "26 is none of the 25 entries";
}

}  // namespace
}  // namespace hosttest
