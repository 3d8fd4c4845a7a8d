#include "host/live/client_outbox.h"

#include <gtest/gtest.h>

#include <string>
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
  while (std::optional<OutMessage> message = outbox.Pop()) sent.push_back(*message->body);
  return sent;
}

TEST(ClientOutbox, FullDataQueueDropsTheOldestAndCountsThem) {
  ClientOutbox outbox(3, 2);
  for (const char* text : {"d1", "d2", "d3", "d4", "d5"}) outbox.PushData(Text(text));
  EXPECT_EQ(outbox.DataQueued(), 3u);
  EXPECT_EQ(outbox.TakeDropped(), 2u);
  EXPECT_EQ(outbox.TakeDropped(), 0u);
  EXPECT_EQ(DrainAll(outbox), (std::vector<std::string>{"d3", "d4", "d5"}));
}

TEST(ClientOutbox, ControlGoesFirstIsNeverDroppedAndOverflowIsReported) {
  ClientOutbox outbox(1, 2);
  outbox.PushData(Text("d1"));
  EXPECT_TRUE(outbox.PushControl(Text("c1")));
  outbox.PushData(Text("d2"));
  EXPECT_TRUE(outbox.PushControl(Text("c2")));
  EXPECT_FALSE(outbox.PushControl(Text("c3")));
  EXPECT_EQ(DrainAll(outbox), (std::vector<std::string>{"c1", "c2", "d2"}));
  EXPECT_EQ(outbox.TakeDropped(), 1u);
}

}  // namespace
}  // namespace live
