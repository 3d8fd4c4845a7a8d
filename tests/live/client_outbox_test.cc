#include "host/live/client_outbox.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace live {
namespace {

OutMessage Text(const std::string& text) {
  OutMessage message;
  message.body = std::make_shared<const std::string>(text);
  return message;
}

std::vector<std::string> DrainAll(ClientOutbox& outbox) {
  std::vector<std::string> sent;
  while (const OutMessage* message = outbox.Front()) {
    // The text is copied before PopFront removes the message it belongs to.
    sent.push_back(*message->body);
    outbox.PopFront();
  }
  return sent;
}

TEST(ClientOutbox, FullDataQueueDropsTheOldestAndCountsThem) {
  ClientOutbox outbox(3, 2);
  for (const char* text : {"d1", "d2", "d3", "d4", "d5"}) outbox.PushData(Text(text));
  EXPECT_EQ(outbox.TakeDropped(), 2u);
  EXPECT_EQ(outbox.TakeDropped(), 0u);
  EXPECT_EQ(DrainAll(outbox), (std::vector<std::string>{"d3", "d4", "d5"}));
}

TEST(ClientOutbox, ControlGoesFirstIsNeverDroppedAndOverflowIsReported) {
  // Room for one data message, so d2 pushes out d1. The third control message meets the limit of
  // two and is refused, which does not count as a drop.
  ClientOutbox outbox(1, 2);
  outbox.PushData(Text("d1"));
  EXPECT_TRUE(outbox.PushControl(Text("c1")));
  outbox.PushData(Text("d2"));
  EXPECT_TRUE(outbox.PushControl(Text("c2")));
  EXPECT_FALSE(outbox.PushControl(Text("c3")));
  EXPECT_EQ(DrainAll(outbox), (std::vector<std::string>{"c1", "c2", "d2"}));
  EXPECT_EQ(outbox.TakeDropped(), 1u);
}

// The queue grows as messages come and wraps around its array: order and
// drops stay the same through both.
TEST(ClientOutbox, KeepsOrderWhileGrowingAndWrapping) {
  ClientOutbox outbox(40, 1);
  std::vector<std::string> expected;
  int next = 0;
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 13; ++i) outbox.PushData(Text("d" + std::to_string(next++)));
    for (int i = 0; i < 5; ++i) {
      const OutMessage* message = outbox.Front();
      ASSERT_NE(message, nullptr);
      expected.push_back(*message->body);
      outbox.PopFront();
    }
  }
  // 52 in, 20 out: 32 held, none dropped yet.
  EXPECT_EQ(outbox.TakeDropped(), 0u);
  // 32 held and 18 more make 50 for 40 places, so 10 go.
  for (int i = 0; i < 18; ++i) outbox.PushData(Text("d" + std::to_string(next++)));
  EXPECT_EQ(outbox.TakeDropped(), 10u);
  for (std::string& text : DrainAll(outbox)) expected.push_back(std::move(text));
  // d20 to d29 were dropped, the oldest then.
  std::vector<std::string> sent;
  // next is now 70, so d30 to d69 follow d0 to d19.
  sent.reserve(expected.size());
  for (int i = 0; i < 20; ++i) sent.push_back("d" + std::to_string(i));
  for (int i = 30; i < next; ++i) sent.push_back("d" + std::to_string(i));
  EXPECT_EQ(expected, sent);
}

// Each queue also holds at most its byte limit of bodies (plus one message):
// big data messages push out the oldest, big control messages overflow.
TEST(ClientOutbox, BodiesAreBoundedInBytes) {
  ClientOutbox outbox(100, 100, 10, 8);
  for (const char* text : {"aaaa", "bbbb", "cccc", "dd"}) outbox.PushData(Text(text));
  // 4 + 4 + 4 > 10: "aaaa" made room for "cccc"; "dd" fits beside.
  EXPECT_EQ(outbox.TakeDropped(), 1u);
  outbox.PushData(Text("a message larger than the limit"));
  EXPECT_EQ(outbox.TakeDropped(), 3u);
  EXPECT_TRUE(outbox.PushControl(Text("1234")));
  EXPECT_TRUE(outbox.PushControl(Text("5678")));
  EXPECT_FALSE(outbox.PushControl(Text("9")));
  EXPECT_EQ(DrainAll(outbox),
            (std::vector<std::string>{"1234", "5678", "a message larger than the limit"}));
  // Emptied, the queues take as much again.
  for (const char* text : {"eeee", "ffff"}) outbox.PushData(Text(text));
  EXPECT_TRUE(outbox.PushControl(Text("12345678")));
  EXPECT_EQ(outbox.TakeDropped(), 0u);
  EXPECT_EQ(DrainAll(outbox), (std::vector<std::string>{"12345678", "eeee", "ffff"}));
}

}  // namespace
}  // namespace live
