// Keeps the telemetry worker rewriting the outbox in the folder given as the
// only argument, until it is killed. Uploads are switched off by an invalid
// local override, so every message only rewrites the file. After the first
// write it puts one byte on its standard output.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "monitoring/worker.hpp"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    ::setenv("QUILMARK_TELEMETRY_URL", "https://127.0.0.1:1/", 1);
    quilmark::monitoring::WorkerOptions o;
    o.data_dir = argv[1];
    o.outbox_path = o.data_dir / "monitoring.json";
    o.version = "0.2.38";
    quilmark::monitoring::Worker w(o);
    w.load();
    for (unsigned i = 0;; ++i) {
        quilmark::monitoring::TelemetryMessage m;
        m.kind = "result_saved";
        m.user_id = "user";
        m.job_id = "job-" + std::to_string(::getpid()) + "-" + std::to_string(i) + std::string(200, 'x');
        m.attempt = i;
        w.handle(m);
        // Tells the test that writing has begun.
        if (i == 0) (void)!::write(1, "w", 1);
    }
}
