// Registries built one after another in one process: initStation gives back
// everything the one before allocated, so the process's peak after a year of
// daily registries stays near one day's. Each count of rebuilds runs in a
// child process of its own, whose peak resident memory (ru_maxrss) is its own.
#include "rain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t grid_cells = 60000;

// The grid's cells, named by their coordinates, each alive as long as the
// registry that refers to it.
const std::vector<std::string> &cell_names()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> made;
        for (size_t i = 0; i < grid_cells; i++)
            made.push_back(std::to_string(static_cast<double>(i % 360) - 179.5) + "_" +
                           std::to_string(static_cast<double>(i / 360) - 89.5));
        return made;
    }();
    return names;
}

enum class path { one_by_one, bulk, parallel };

// Day d's amounts: for a bulk call on even days a realistic day (most cells
// dry, the rest in 0.1 mm steps), else every cell a distinct amount, so both
// of the bulk registration's orderings are rebuilt (one by one, a dry day's
// run of equal amounts would cost its length squared).
void day_amounts(path how, unsigned day, std::vector<double> &amounts)
{
    std::mt19937_64 rng(day);
    std::exponential_distribution<double> tenths(1.0 / 40);
    std::uniform_real_distribution<double> any(0.0, 3000.0);
    const bool dry_day = how != path::one_by_one && day % 2 == 0;
    for (double &a : amounts)
        a = !dry_day ? any(rng) : rng() % 10 < 6 ? 0.0 : std::floor(1 + tenths(rng)) / 10;
}

void register_day(path how, unsigned day, const std::vector<const char *> &names,
                  std::vector<double> &amounts)
{
    day_amounts(how, day, amounts);
    initStation();
    if (how == path::one_by_one)
        for (size_t i = 0; i < names.size(); i++)
            addStation(names[i], amounts[i]);
    else
        addStationsInParallel(names.data(), amounts.data(), names.size(),
                              how == path::parallel ? 4 : 1);
}

// The peak resident memory, in KiB, of a child process that registers days
// first to first + days - 1 one after another in the given way; the names
// are made before the child starts, so every child starts from the same
// memory.
long peak_after(path how, unsigned first, unsigned days)
{
    const std::vector<std::string> &cells = cell_names();
    std::vector<const char *> names;
    for (const std::string &cell : cells)
        names.push_back(cell.c_str());
    std::vector<double> amounts(names.size());
    int report[2];
    if (pipe(report) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        for (unsigned day = first; day < first + days; day++)
            register_day(how, day, names, amounts);
        struct rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        const long peak = usage.ru_maxrss;
        _exit(write(report[1], &peak, sizeof peak) == sizeof peak ? 0 : 1);
    }
    close(report[1]);
    long peak = -1;
    if (read(report[0], &peak, sizeof peak) != sizeof peak)
        peak = -1;
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? peak : -1;
}

bool under_sanitizer()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#endif
#endif
    return false;
}

TEST(RebuildMemory, AYearOfDailyRegistriesPeaksNearOneDay)
{
    if (under_sanitizer())
        GTEST_SKIP() << "a sanitizer holds freed memory back and maps shadow memory";
#ifdef TESSARN_EMULATED
    GTEST_SKIP() << "under an emulator the peak is mostly the emulator's own";
#endif
    struct Case {
        path how;
        const char *name;
    };
    for (const Case c : {Case{path::bulk, "addStations"}, Case{path::parallel, "4 threads"},
                         Case{path::one_by_one, "addStation"}}) {
        // One day's peak is the larger of a dry day's and a day of distinct amounts.
        const long none = peak_after(c.how, 0, 0),
                   one = std::max(peak_after(c.how, 0, 1), peak_after(c.how, 1, 1)),
                   year = peak_after(c.how, 0, 365);
        ASSERT_GT(none, 0) << c.name;
        ASSERT_GT(one, none) << c.name;
        ASSERT_GT(year, 0) << c.name;
        const double whole = static_cast<double>(year) / static_cast<double>(one);
        const double added = static_cast<double>(year - none) / static_cast<double>(one - none);
        std::printf("%s: peak %ld KiB before any day, %ld after one, %ld after 365: %.3f times "
                    "one day's, %.3f times what one day adds\n",
                    c.name, none, one, year, whole, added);
        EXPECT_LE(whole, 1.25) << c.name;
        // Without giving back, each day would add as much as the first.
        EXPECT_LE(added, 1.5) << c.name;
    }
}

} // namespace
