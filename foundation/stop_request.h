// A request that the work in hand stop early. Long work done for someone who may go away (the
// command host's calls: a validation, an archive install) looks at it at its stop points, places
// where ending leaves what the work stores as it was before or whole, and ends there, saying why.
// Whoever learns that the work is wanted no more raises it, from any thread: the reader of the
// daemon's link when the daemon says the requester has gone or the link drops, the console
// handler when the process is told to close. The work's owner clears it before the next piece of
// work begins.
#pragma once

namespace StopRequest {

// Asks the work in hand to stop. The first reason given stays until Clear. `why` must live for
// the process (a literal): it is kept as a pointer, so that raising is one atomic step and safe
// in a signal handler.
void Raise(const char* why);
void Clear();
bool Raised();
// Why it was raised (the first reason); empty when it was not.
const char* Reason();

// A stop point: true when the work should end here. Tests may have each stop point pause, so
// that a long piece of work can be made from a short one.
bool AtStopPoint();
// The pause of every stop point, in milliseconds (0: none). A test setting.
void SetStopPointPause(unsigned ms);

}  // namespace StopRequest
