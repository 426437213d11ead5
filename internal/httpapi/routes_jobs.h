// The job routes: the administrators' list, and for one job its view, its
// whole log, a live event stream of its output and its cancellation. A job
// is visible to administrators and to its owner; to everyone else it does
// not exist.
//
// Event streams: the buffered output as one "output" event, then each new
// chunk as an "output" event, a ": keepalive" comment every 15 seconds, and
// one "done" event ("exit=N") when the job ends. Every "output" event carries
// as its id the number of output bytes up to its end; a client reconnecting
// with Last-Event-ID gets only the output after it (an EventSource resumes
// that way after the stream ended itself before the transport's write
// limit), so no output reaches it twice. The streams' timing is
// jobStreamTiming (jobs.h).
//
// The handlers are Server methods (server.h); their rows sit in the core's
// table (routes.h).
#ifndef ZORVIK_INTERNAL_HTTPAPI_ROUTES_JOBS_H_
#define ZORVIK_INTERNAL_HTTPAPI_ROUTES_JOBS_H_

#include "internal/httpapi/server.h"

#endif  // ZORVIK_INTERNAL_HTTPAPI_ROUTES_JOBS_H_
