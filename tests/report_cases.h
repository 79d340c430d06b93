// Report cases: stations to register, a query, and the exact expected output.
#pragma once

#include "capture.h"
#include "rain.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

struct Station {
    const char *name; // must outlive the registry's use of it
    double amount;
};

// The demonstration's five stations, in the order it registers them.
inline const std::vector<Station> demo_stations = {{"Station_J", 120.23},
                                                   {"Station_B", 150.13},
                                                   {"Station_Z", 1988.9},
                                                   {"Station_A", 149.3},
                                                   {"Station_C", 160.3}};

struct ReportCase {
    const char *what;
    std::vector<Station> stations; // registered in this order
    std::string query;
    double range;
    std::string expected;
};

inline void PrintTo(const ReportCase &c, std::ostream *os)
{
    *os << c.what;
}

inline Captured report(const std::vector<Station> &stations, const std::string &query, double range)
{
    initStation();
    for (const Station &s : stations)
        addStation(s.name, s.amount);
    return capture([&] { nearStations(query.c_str(), range); });
}

inline void expect_report(const ReportCase &c)
{
    const Captured result = report(c.stations, c.query, c.range);
    EXPECT_EQ(result.out, c.expected);
    EXPECT_EQ(result.err, "");
}

inline std::string case_name(const testing::TestParamInfo<ReportCase> &info)
{
    return "case" + std::to_string(info.index);
}

// One station as visitNearStations and visitNearestStations hand it out.
struct Listed {
    std::string name;
    double amount, difference;
    bool operator==(const Listed &) const = default;
};

// A visit that appends each station to the std::vector<Listed> in context.
inline void list(const near_station *station, void *context)
{
    static_cast<std::vector<Listed> *>(context)->push_back(
        Listed{station->name, station->amount, station->difference});
}
