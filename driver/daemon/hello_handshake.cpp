// How a device connection starts: it opens a session (a handle of the device, with a
// shared region when it asks for one and the limits allow) or attaches to one it
// proves it holds; anything else closes it.
#include "hx/devaccess/device.hpp"
#include "hx/devaccess/shared_region.hpp"
#include "server.hpp"

namespace hx::driver {

namespace shared = devaccess::shared;

static_assert(shared::kMaxRegionDescriptors <= wire::kMaxPassed, "the open's answer carries every region descriptor");

namespace {

// Both outcomes of an open begin with the same 16 bytes: error word, session id, then the 8-byte
// token. A refusal fills the last two with zero.
wire::Bytes HelloAnswer(std::uint32_t error, std::uint32_t session, std::uint64_t token) {
  wire::Writer answer;
  answer.U32(error);
  answer.U32(session);
  answer.U64(token);
  return std::move(answer.bytes());
}

}  // namespace

void Server::OnHello(Connection& connection, const wire::Bytes& frame) {
  wire::Reader r(frame);
  auto type = r.U32();
  if (type && *type == wire::kMsgOpen) {
    auto version = r.U32();
    // The flags word may be left out: a frame ending after the version counts as flags 0. The
    // later done() test refuses trailing bytes, so an open is either 8 or 12 bytes long.
    const auto flags = r.done() ? std::optional<std::uint32_t>(0) : r.U32();
    if (!version || *version != wire::kProtocolVersion || !flags || !r.done()) {
      connection.closeWhenSent = true;
      Reply(connection, HelloAnswer(devaccess::kErrorInvalidParameter, 0, 0));
      return;
    }
    auto session = events_.Open(connection.endpoint.family, connection.endpoint.instance);
    if (!session) {
      connection.closeWhenSent = true;
      Reply(connection, HelloAnswer(devaccess::kErrorDeviceGone, 0, 0));
      return;
    }
    connection.session = session;
    connection.primary = true;
    connection.stage = Stage::Device;
    wire::Bytes answer = HelloAnswer(0, session->id, session->token);
    if (!(*flags & wire::kOpenSharedRegion)) {
      Reply(connection, std::move(answer));
      return;
    }
    // The answer says whether a region comes with it, and how it is cut.
    std::vector<platform::UniqueFd> descriptors;
    std::uint32_t notify = 0;
    if (auto region = OfferRegion(connection)) {
      // Order matters: region, watch page, then the notify descriptors. The answer carries only
      // the count of the last group, so position is what tells them apart.
      descriptors.push_back(region->Share());
      descriptors.push_back(watchPage_->Share());
      if (descriptors[0].valid() && descriptors[1].valid()) {
        connection.region = region;
        std::vector<platform::UniqueFd> notifyFds = region->ShareNotify();
        notify = static_cast<std::uint32_t>(notifyFds.size());
        for (platform::UniqueFd& fd : notifyFds) descriptors.push_back(std::move(fd));
      } else {
        // OfferRegion has already registered the region, so both entries are undone; a leftover
        // would keep counting against the source and notify limits. The session itself stays open,
        // without a region.
        workers_.RemoveSource(session->id);
        regions_.erase(session->id);
        descriptors.clear();
      }
    }
    // An open that asked for a region gets 12 more bytes, 28 in all, even when none is granted:
    // three zeros then, and no descriptors.
    wire::Writer cut;
    cut.U32(connection.region ? shared::kRegionSlots : 0);
    cut.U32(connection.region ? shared::kSlotBytes : 0);
    cut.U32(notify);
    answer.insert(answer.end(), cut.bytes().begin(), cut.bytes().end());
    Reply(connection, std::move(answer), std::move(descriptors));
    return;
  }
  if (type && *type == wire::kMsgAttach) {
    auto id = r.U32();
    auto token = r.U64();
    std::shared_ptr<Session> session;
    if (id && token && r.done()) session = events_.Find(*id, *token);
    // A valid id and token are not enough: the session must belong to the device whose endpoint
    // this connection came in on.
    const bool matches =
        session && session->family == connection.endpoint.family && session->instance == connection.endpoint.instance;
    wire::Writer answer;
    answer.U32(matches ? 0 : devaccess::kErrorInvalidHandle);
    if (matches) {
      connection.session = session;
      connection.stage = Stage::Device;
    } else {
      connection.closeWhenSent = true;
    }
    Reply(connection, std::move(answer.bytes()));
    return;
  }
  // An unknown type, or a frame too short to hold one, is dropped without an answer.
  CloseConnection(connection.id);
}

std::shared_ptr<SessionRegion> Server::OfferRegion(Connection& connection) {
  if (!watchPage_ || regions_.size() >= WorkerPool::kMaxSources) return nullptr;
  if (Memory(connection) + SessionRegion::kBytes > config_.limits.maxConnectionMemory) return nullptr;
  // Running short of notify descriptors does not refuse the region; it is only created without
  // them. The sum covers the regions now held, so room returns as they are erased.
  std::size_t notifyHeld = 0;
  for (const auto& [id, held] : regions_) notifyHeld += held->descriptors();
  const bool notify = notifyHeld + SessionRegion::kNotifyDescriptors <= notifyRoom_;
  auto region = SessionRegion::Create(connection.session, handler_, notify);
  // Recorded in regions_ only once the workers accept it, so a failure here leaves no entry to
  // undo.
  if (!region || !workers_.AddSource(connection.session->id, region)) return nullptr;
  regions_[connection.session->id] = region;
  return region;
}

}  // namespace hx::driver
