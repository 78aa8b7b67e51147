/*
 * Plans and runs a batch of renders. planBatch makes sure the output folder exists, pairs each
 * input with an output path, and marks items whose output is an existing input (matched by device
 * and inode) or an earlier item's output. runBatch hands items to worker threads through a shared
 * atomic counter. Each worker renders into its own temporary slot, reports through the done
 * callback under a lock shared with stderr, and adds the file's weight to a running total. When
 * progress is shown, a drawer thread reads each worker's current item and fraction to redraw the
 * bar until the main thread wakes it at the end.
 */
#include "Batch.h"

#include "AudioReader.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace render
{

// For "take.wav" with suffix "-m" and flac false this gives "take-m.wav"; only the name is built,
// and the caller joins it to the folder.
juce::String outputName(const juce::File& input, const juce::String& suffix, bool flac)
{
    auto stem = input.getFileNameWithoutExtension();
    // A name with nothing before its extension keeps its whole name, so the output is not just the
    // suffix and extension.
    if (stem.isEmpty())
        stem = input.getFileName();
    return stem + suffix + (flac ? ".flac" : ".wav");
}

bool planBatch(const BatchOptions& options, std::vector<BatchItem>& items, juce::String& error)
{
    const auto& dir = options.outDir;
    const auto dirName = printable(dir.getFullPathName(), 400);
    // A path that exists but is not a directory refuses the whole run before any item is planned.
    if (dir.existsAsFile() || (dir.exists() && !dir.isDirectory()))
    {
        error = "the output folder " + dirName + " is not a folder";
        return false;
    }
    if (!dir.isDirectory())
    {
        const auto made = dir.createDirectory();
        if (made.failed())
        {
            error = "cannot make the output folder " + dirName + ": " + made.getErrorMessage();
            return false;
        }
    }

    // A file is identified by device and inode, so an output reached through a link or a
    // differently spelled path still matches its input.
    struct Identity
    {
        dev_t device;
        ino_t inode;
    };
    // An input that cannot be stat'ed gets nullopt and never matches an output. Entries line up
    // with options.inputs by index, which the refusal message relies on.
    std::vector<std::optional<Identity>> inputs;
    for (const auto& in : options.inputs)
    {
        struct stat st
        {
        };
        inputs.push_back(::stat(in.getFullPathName().toRawUTF8(), &st) == 0
                             ? std::optional<Identity>(Identity{st.st_dev, st.st_ino})
                             : std::nullopt);
    }

    items.clear();
    for (int i = 0; i < options.inputs.size(); ++i)
    {
        BatchItem item;
        item.input = options.inputs[i];
        item.output = dir.getChildFile(outputName(item.input, options.suffix, options.flac));
        struct stat st
        {
        };
        // Only an output that already exists can be the same file as an input; a missing output
        // skips the comparison.
        if (::stat(item.output.getFullPathName().toRawUTF8(), &st) == 0)
            for (size_t j = 0; j < inputs.size(); ++j)
                if (inputs[j] && inputs[j]->device == st.st_dev && inputs[j]->inode == st.st_ino)
                {
                    item.refusal = "its output " + printable(item.output.getFullPathName(), 400) +
                                   " would replace the input " +
                                   printable(options.inputs[static_cast<int>(j)].getFullPathName(), 400) +
                                   " (use --suffix or another folder)";
                    break;
                }
        // Paths are compared against every earlier item, refused ones included, so the first
        // claimant keeps the output and each later one is refused. An item that already replaces
        // an input keeps that reason.
        for (const auto& earlier : items)
            if (item.refusal.isEmpty() && earlier.output == item.output)
                item.refusal = "its output " + printable(item.output.getFullPathName(), 400) +
                               " is also the output of " + printable(earlier.input.getFullPathName(), 400);
        // Refused items stay in the list, so items, and the outcomes later built from them, keep
        // the order of the inputs.
        items.push_back(item);
    }
    return true;
}

namespace
{

// Rounds up to whole seconds and prints minutes and seconds, e.g. 61.2 gives 62 and then "1:02";
// minutes are not split into hours.
juce::String clock(double seconds)
{
    const int s = static_cast<int>(std::ceil(seconds));
    return juce::String(s / 60) + ":" + juce::String(s % 60).paddedLeft('0', 2);
}

// Falls back to 80 columns when stderr is not a terminal or reports fewer than 20 columns.
int terminalWidth()
{
    winsize w{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &w) == 0 && w.ws_col >= 20)
        return w.ws_col;
    return 80;
}

} // namespace

std::vector<FileOutcome> runBatch(const Settings& settings, const std::vector<BatchItem>& items, int jobs,
                                  TemporarySlot* slots, bool showProgress,
                                  const std::function<void(size_t, const FileOutcome&)>& done)
{
    // Indexed like items; each entry is written only by the worker that took that index.
    std::vector<FileOutcome> outcomes(items.size());
    // Progress is weighed by file size: known before any file is opened, and close enough.
    std::vector<double> weight(items.size());
    // Each weight is 1 plus the size in bytes, so an empty or unreadable file still counts. Files
    // of 0 and 999 bytes weigh 1 and 1000.
    double totalWeight = 0.0;
    for (size_t i = 0; i < items.size(); ++i)
        totalWeight += weight[i] =
            1.0 + static_cast<double>(juce::jmax<juce::int64>(0, items[i].input.getSize()));

    // item is -1 while the worker is idle. The drawer reads item and fraction without a lock, so
    // both are atomic.
    struct Worker
    {
        std::atomic<long> item{-1};
        std::atomic<double> fraction{0.0};
    };
    std::vector<Worker> workers(static_cast<size_t>(jobs));
    std::atomic<size_t> next{0};
    std::atomic<double> finishedWeight{0.0};
    std::atomic<int> finished{0};
    std::mutex printing;

    // w indexes both workers and slots, so each thread keeps to its own temporary slot.
    auto work = [&](size_t w)
    {
        auto& me = workers[w];
        // fetch_add gives each index to exactly one worker; a worker stops once the counter passes
        // the end.
        for (size_t i; (i = next.fetch_add(1)) < items.size();)
        {
            // The fraction is reset before the new item is published, so the drawer does not apply
            // the last file's fraction to the next file's weight.
            me.fraction = 0.0;
            me.item = static_cast<long>(i);
            auto& outcome = outcomes[i];
            if (items[i].refusal.isNotEmpty())
                outcome.error = items[i].refusal;
            else
                outcome = renderFile(settings, items[i].input, items[i].output, slots[w],
                                     [&me](double f) { me.fraction = f; });
            me.item = -1;
            {
                // Taking both locks keeps done's output from interleaving with the progress line
                // or other stderr writers; scoped_lock takes the pair without deadlock. The escape
                // sequence erases the bar before done prints.
                std::scoped_lock lock(printing, stderrLock());
                if (showProgress)
                    std::fprintf(stderr, "\r\033[K");
                done(i, outcome);
                // stdout is flushed while the locks are held, so the result is out before the bar
                // is redrawn.
                std::fflush(stdout);
            }
            // On failure, compare_exchange_weak reloads expected with the current total, and the
            // loop retries until the weight is added.
            double expected = finishedWeight.load();
            while (!finishedWeight.compare_exchange_weak(expected, expected + weight[i]))
            {
            }
            ++finished;
        }
    };

    // These let the main thread stop the drawer as soon as the work ends, instead of waiting out
    // the 200 ms timeout.
    std::mutex waitLock;
    std::condition_variable wake;
    bool allDone = false;
    std::thread drawer;
    if (showProgress)
        drawer = std::thread(
            [&]
            {
                const auto start = std::chrono::steady_clock::now();
                std::unique_lock<std::mutex> lock(waitLock);
                // Drawn at once and then a few times a second, until the last file is done.
                for (bool first = true;
                     first || !wake.wait_for(lock, std::chrono::milliseconds(200), [&] { return allDone; });
                     first = false)
                {
                    // Done weight is the finished files plus each busy worker's fraction of its
                    // file, e.g. 1000 finished plus 0.5 of a 2001-weight file gives 2000.5.
                    double doneWeight = finishedWeight;
                    juce::StringArray current;
                    for (auto& w : workers)
                        if (const long i = w.item; i >= 0)
                        {
                            doneWeight += w.fraction * weight[static_cast<size_t>(i)];
                            current.add(printable(items[static_cast<size_t>(i)].input.getFileName(), 40));
                        }
                    // Clamped so the bar and percentage stay within 0 to 100 percent.
                    const double f = juce::jlimit(0.0, 1.0, doneWeight / totalWeight);
                    const double elapsed =
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                    constexpr int barWidth = 24;
                    // f of 0.5 fills 12 of the 24 cells.
                    const int filled = static_cast<int>(f * barWidth);
                    juce::String line = "[" + juce::String::repeatedString("#", filled) +
                                        juce::String::repeatedString(" ", barWidth - filled) + "] " +
                                        juce::String(finished.load()) + "/" + juce::String(items.size()) +
                                        " files " + juce::String(static_cast<int>(f * 100.0)) + "%";
                    // Remaining time is elapsed times (1-f)/f, so 30 s at 25 % gives 90 s, shown
                    // as "1:30 left". Below 1 % or in the first half second, "--:--" is shown.
                    line += f > 0.01 && elapsed > 0.5 ? " " + clock(elapsed * (1.0 - f) / f) + " left"
                                                      : juce::String(" --:-- left");
                    if (!current.isEmpty())
                        line += "  " + current.joinIntoString(", ");
                    // Cut to one column less than the terminal, so the line does not wrap and the
                    // carriage return can redraw it in place.
                    line = line.substring(0, terminalWidth() - 1);
                    std::scoped_lock print(printing, stderrLock());
                    std::fprintf(stderr, "\r\033[K%s", line.toRawUTF8());
                    std::fflush(stderr);
                }
            });

    std::vector<std::thread> threads;
    // The calling thread acts as worker 0, so jobs-1 extra threads are started.
    for (size_t w = 1; w < workers.size(); ++w)
        threads.emplace_back(work, w);
    work(0);
    for (auto& t : threads)
        t.join();
    if (drawer.joinable())
    {
        {
            // allDone is set under waitLock so the drawer's predicate sees it, and the final erase
            // runs only after the drawer has stopped.
            std::lock_guard<std::mutex> lock(waitLock);
            allDone = true;
        }
        wake.notify_all();
        drawer.join();
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
    }
    return outcomes;
}

} // namespace render
