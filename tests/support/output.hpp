#pragma once

#include <string>

#include <gtest/gtest.h>

namespace sc2v::test {

// Captures standard output and standard error for the lifetime of the object.
class CapturedOutput {
public:
    CapturedOutput()
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
    }
    ~CapturedOutput() { take(); }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    // Ends the capture; later calls return the same texts.
    const std::string& out() { return take(), out_; }
    const std::string& err() { return take(), err_; }

private:
    void take()
    {
        if (taken_)
            return;
        taken_ = true;
        out_ = testing::internal::GetCapturedStdout();
        err_ = testing::internal::GetCapturedStderr();
    }
    bool taken_ = false;
    std::string out_;
    std::string err_;
};

}  // namespace sc2v::test
