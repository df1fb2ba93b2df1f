/*
 * Hands control to run_app and returns its result as exit status.
 */
#include "ui/run_app.h"

int main() { return kestrune::ui::run_app(); }
