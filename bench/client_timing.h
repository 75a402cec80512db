#pragma once

// What the download benchmarks share: each client runs as a process of its
// own, timed by the wall clock and by the processor time of the children.

#include <QEventLoop>

#include <sys/resource.h>

#include <algorithm>
#include <vector>

#include "bench/bench_support.h"
#include "download/downloader.h"

namespace quenda::bench {

struct Run {
    double seconds = -1;  // -1: the run failed
    double cpuSeconds = 0;
};

struct Timings {
    std::vector<double> seconds;
    std::vector<double> cpu;

    void add(const Run& run)
    {
        seconds.push_back(run.seconds);
        cpu.push_back(run.cpuSeconds);
    }
    double best() const { return *std::min_element(seconds.begin(), seconds.end()); }
    double median() const { return Median(seconds); }
    double cpuMedian() const { return Median(cpu); }
};

// User and system time of the children that have ended, in seconds.
inline double ChildrenCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Ends the loop at the transfer's end, noting whether the file is whole.
class EndOfTransfer final : public DownloadListener {
public:
    explicit EndOfTransfer(QEventLoop& loop) : loop_(loop) {}
    void sizeKnown(qint64) override {}
    void finished() override { end(true); }
    void brokeOff(int) override { end(false); }
    void failed(DownloadFailure, qint64) override { end(false); }
    bool whole() const { return whole_; }

private:
    void end(bool whole)
    {
        whole_ = whole;
        loop_.quit();
    }

    QEventLoop& loop_;
    bool whole_ = false;
};

}  // namespace quenda::bench
