// Feeds the service manager registrations, clean-ups and bare requests made
// from the fuzz input by three objects, with the boot's phases and the
// kernel's stop in between, and objects that die. Whatever the requests, a
// name stands only for an entry of the object that registered it, a link
// joins only a pair of the table, and every reply is a status reply with
// one of the manager's statuses.
#include <algorithm>
#include <array>
#include <string>

#include "host/services/service_manager.h"
#include "proxies/service_manager_proxy.h"
#include "tests/fuzz/host_service_fuzz.h"

namespace {

using namespace svcfuzz;

constexpr int kClients = 3;
constexpr int kMaxSteps = 32;

const char* const kNames[] = {"A.Frames.S", "A.Frames.O", "B.Frames.S", "B.Frames.O",
                              "C.Frames.O", "Unpaired.S", "X"};
const std::vector<host::ServicePair> kTable = {
    {"A.Frames.S", "A.Frames.O"}, {"B.Frames.S", "B.Frames.O"}, {"A.Frames.S", "C.Frames.O"}};

// A peer: its connect entry keeps the request and answers as the input says
// (accept, refuse, a short or wrong reply, or none).
class Peer : public Client {
 public:
  static constexpr Selector kConnect = 42;
  explicit Peer(std::string name, Input* in) : Client(std::move(name)), in_(in) {
    AddEntry(kConnect, [this](const host::Delivery&) { Answer(); });
  }

 private:
  void Answer() {
    const uint8_t how = in_->U8();
    if (how < 192) {
      const uint32_t reply[2] = {2, how < 160 ? 0u : in_->U32()};
      Reply(reply, sizeof reply);
    } else if (how < 224) {
      const uint32_t reply = in_->U32();
      Reply(&reply, sizeof reply);
    }  // else none: the manager's Call fails
  }
  Input* in_;
};

std::string PickName(Input& in) {
  if (in.U8() < 232) return kNames[in.U8() % std::size(kNames)];
  const Bytes raw = in.Take(in.U8());
  return std::string(raw.begin(), raw.end());
}

OID PickOid(Input& in, const Client& self, OID manager, const std::array<Peer*, kClients>& peers) {
  const uint8_t pick = in.U8();
  if (pick < 192) return self.Oid();
  if (pick < 224) return peers[pick % kClients]->Oid();
  if (pick < 240) return manager;
  return in.U32();
}

bool IsManagerStatus(uint32_t status) {
  return status == host::kServiceManagerOk || status == host::kServiceManagerBadRecord ||
         status == host::kServiceManagerBadName || status == host::kServiceManagerNotOwnEntry ||
         status == host::kServiceManagerNameTaken;
}

void Step(Input& in, Peer& self, OID manager, const std::array<Peer*, kClients>& peers) {
  Bytes request;
  Selector selector = host::ServiceManager::kRegisterSelector;
  switch (in.U8() % 6) {
    case 0:
    case 1:
    case 2: {
      const OID oid = PickOid(in, self, manager, peers);
      const Selector entry = in.U8() < 224 ? Peer::kConnect : static_cast<Selector>(in.U32());
      request = Words(
          {static_cast<uint32_t>(kRegisterServiceEntryCode), oid, static_cast<uint32_t>(entry)});
      PutText(request, 12, PickName(in).substr(0, in.U8() < 248 ? 127 : 200),
              sizeof(RegisterServiceEntryRequest));
      break;
    }
    case 3:
      selector = host::ServiceManager::kCleanUpSelector;
      request = Words(
          {static_cast<uint32_t>(kCleanUpServiceEntriesCode), PickOid(in, self, manager, peers)});
      break;
    case 4:
      selector = in.U8() % 2 == 0 ? host::ServiceManager::kConnectSelector
                                  : host::ServiceManager::kDisconnectSelector;
      request = Words({static_cast<uint32_t>(kConnectCode)});
      break;
    default:
      selector = in.U8() < 128 ? host::ServiceManager::kRetrySelector
                               : static_cast<Selector>(in.U8() % 12);
      request = in.Take(in.U8());
      break;
  }
  request = Mutate(in, std::move(request));
  Bytes reply;
  const uint32_t replySize = PickReplySize(in, 8);
  const int32_t status = self.CallWith(manager, selector, request, replySize, &reply);
  if (status == 0 && replySize >= 8) {
    Check(WordAt(reply, 0) == 2, "a reply is a status reply");
    Check(IsManagerStatus(WordAt(reply, 4)), "a reply carries one of the manager's statuses");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  World world;
  host::ServiceManager* sm = world.Add<host::ServiceManager>(kTable);
  const OID manager = sm->Oid();
  std::array<Peer*, kClients> peers = {world.Add<Peer>("smA", &in), world.Add<Peer>("smB", &in),
                                       world.Add<Peer>("smC", &in)};
  for (int turn = 0; turn < 12 && !in.Empty(); ++turn) {
    const uint8_t what = in.U8();
    if (what < 200) {
      Peer* self = peers[what % kClients];
      if (world.Kernel().StateOf(self->Oid()) == host::ObjectState::kDead) continue;
      world.RunAs(self, [&](Client&) {
        for (int i = 0; i < kMaxSteps && !in.Empty(); ++i) {
          if (in.U8() == 0xFF) world.Kernel().Abort();  // the object dies in its entry
          Step(in, *self, manager, peers);
        }
      });
    } else if (what < 215) {
      world.Kernel().NotifyPhase(host::BootPhase::kConnect);
      world.Run();
    } else if (what < 230) {
      world.Kernel().NotifyPhase(host::BootPhase::kDisconnect);
      world.Run();
    } else if (what < 240) {
      world.Kernel().SendFromKernel(manager, 2, nullptr, 0);  // the kernel's stop
      world.Run();
    }
  }
  // A name stands only for an entry of a peer that could register it; a
  // link only for a pair of the table.
  for (const char* name : kNames) {
    if (const auto entry = sm->EntryOf(name)) {
      bool own = false;
      for (const Peer* p : peers) own = own || entry->oid == p->Oid();
      Check(own, "a name stands for an entry of the object that registered it");
    }
  }
  for (const host::ServicePair& link : sm->Links()) {
    Check(std::find(kTable.begin(), kTable.end(), link) != kTable.end(),
          "a link joins a pair of the table");
  }
  return 0;
}
