// Runs a piece of code and returns what it wrote to standard output and error.
#pragma once

#include <gtest/gtest.h>

#include <string>

struct Captured {
    std::string out, err;
};

template <typename Body> Captured capture(Body body)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    body();
    Captured result;
    result.out = testing::internal::GetCapturedStdout();
    result.err = testing::internal::GetCapturedStderr();
    return result;
}
