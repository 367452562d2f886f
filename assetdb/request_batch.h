// Many requests of one id on the daemon link at once (the link's transactMany, see
// WEXTransactManyCall). The requester of a batch reads the replies of its own requests itself,
// as a request alone on the link does (WEXClientTransaction::ReadOwnReply), for as long as every
// request waiting on the link is its own: a reply then costs no wake-up of the reader thread and
// none of the requester. Anything but a reply stops its reading there and is left to the reader
// thread; so is everything while another requester waits on the link. Between two replies,
// while `take` runs or the next requests go out, the requester keeps the reading (see
// reading_seat.h): what comes meanwhile is read once it is back, or by the reader thread once
// the reading has been kept kKeptPatienceMs untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

class TStream;

// Several requests of one id with up to kWEXRequestsInFlight of them on the link at once: each
// frame goes out as soon as there is room, and the replies are handed over in the order of the
// requests. Once `take` returns false nothing more is sent, and the replies still due are
// waited for and dropped, so none arrives for a request that is gone.
constexpr size_t kWEXRequestsInFlight = 1024;
void WEXClientTransactMany(uint32_t messageId, size_t count,
                           const std::function<void(size_t, TStream&)>& build,
                           const std::function<bool(size_t, bool, TStream&)>& take);
