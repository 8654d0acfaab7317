#include "subagent.hpp"

#include <atomic>

#include "mib_view.hpp"

namespace hx::snmpagent {

namespace {

// The channel the library's callback posts to; set while a sub-agent is running.
std::atomic<TrapChannel*> gTrapChannel{nullptr};

// Runs on the management library's dispatcher thread.
std::uint32_t OnBoardEvent(std::uint32_t eventCode, const char* text) {
  TrapChannel* channel = gTrapChannel.load(std::memory_order_acquire);
  return channel != nullptr && channel->Post(eventCode, text) ? 1 : 0;
}

// The arcs handed to the host as the supported view; they stay the sub-agent's.
std::array<UINT, kViewArcs.size()> gViewArcs = kViewArcs;

constexpr std::uint32_t kTrapEventCodes[] = {1, 2, 3, 4};

}  // namespace

std::unique_ptr<Subagent> Subagent::Start(std::string* error) {
  auto tmx = TmxBinding::Load(error);
  if (!tmx) return nullptr;
  std::unique_ptr<Subagent> agent(new Subagent(std::move(*tmx)));
  agent->table_.BuildAtStart();
  agent->traps_ = std::make_unique<TrapChannel>();
  if (!agent->traps_->valid()) {
    if (error) *error = "cannot create the trap event";
    return nullptr;
  }
  gTrapChannel.store(agent->traps_.get(), std::memory_order_release);
  for (std::uint32_t code : kTrapEventCodes) {
    std::uint32_t handle = 0;
    if (agent->tmx_.registerEvent(code, &OnBoardEvent, nullptr, &handle) != TMX_STATUS_OK) break;
  }
  return agent;
}

Subagent::~Subagent() {
  table_.Release();     // no library call of the table runs after this
  tmx_.uninitialize();  // no callback runs after this
  if (traps_ && gTrapChannel.load() == traps_.get()) gTrapChannel.store(nullptr);
}

AsnObjectIdentifier Subagent::View() { return AsnObjectIdentifier{gViewArcs.size(), gViewArcs.data()}; }

void Subagent::Query(BYTE request, SnmpVarBindList& bindings, AsnInteger32& errorStatus, AsnInteger32& errorIndex) {
  AnswerQuery(table_, request, bindings, errorStatus, errorIndex);
}

bool Subagent::NextTrap(const TrapOutputs& out) {
  while (std::unique_ptr<TrapEntry> entry = traps_->Take()) {
    if (BuildTrap(*entry, traps_->Elapsed(), out)) return true;
  }
  return false;
}

}  // namespace hx::snmpagent
