/*
 * Fetches a board's counters from the driver and copies them field by field into the library's
 * record. The location id is unpacked into the driver's query, and the reply, or zeros, goes
 * through the same arranging step.
 */
#include "statistics.hpp"

#include "board_naming.hpp"
#include "hx/devaccess/control_codes.hpp"

namespace hx::mgmt {

TmxHxStatistics ArrangeStatistics(std::uint32_t locationId, const devaccess::HxStatsReply& reply) {
  TmxHxStatistics statistics{};
  // Taken from the caller and not from the reply, so it is filled in even when the request failed.
  statistics.locationId = locationId;
  statistics.keyOps = reply.keyOps;
  statistics.keyErrs = reply.keyErrs;
  statistics.bitsEncrypted = reply.bitsEncrypted;
  statistics.bitsDecrypted = reply.bitsDecrypted;
  statistics.blocksEncrypted = reply.blocksEncrypted;
  statistics.blocksDecrypted = reply.blocksDecrypted;
  statistics.cryptoErrs = reply.cryptoErrs;
  statistics.selfTestErrs = reply.selfTestErrs;
  statistics.boardStatus = reply.boardStatus;
  return statistics;
}

TmxHxStatistics QueryStatistics(const devaccess::DeviceHandle* device, std::uint32_t locationId) {
  devaccess::HxStatsQuery query = UnpackLocationId(locationId);
  devaccess::HxStatsReply reply{};
  if (device == nullptr ||
      !devaccess::DeviceIoControl(*device, devaccess::IOCTL_HX_GET_STATISTICS, &query, devaccess::kHxStatsQuerySize,
                                  &reply, devaccess::kHxStatsReplySize)) {
    // Cleared again so that nothing a failed request left in the buffer reaches the caller.
    reply = {};
  }
  return ArrangeStatistics(locationId, reply);
}

}  // namespace hx::mgmt
