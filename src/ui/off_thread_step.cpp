/*
 * The worker writes its progress line and the window copies it out under one mutex.
 */
#include "ui/off_thread_step.h"

namespace kestrune::ui {

void StepProgress::report(std::string line) {
    const std::scoped_lock lock(mutex_);
    line_ = std::move(line);
}

std::string StepProgress::line() const {
    const std::scoped_lock lock(mutex_);
    return line_;
}

}  // namespace kestrune::ui
