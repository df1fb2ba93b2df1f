#!/usr/bin/env bash
# Builds a small tree with one class in the forms the desk's code takes
# (members of template types, brace initialisers, inline bodies, deleted
# copies, braces in strings, comments and lambdas, a constructor's
# initialiser list, a test peer) and checks the counts
# tools/engine-shape.py prints for it; then feeds it broken sources.
set -uo pipefail
script="$(cd "$(dirname "$0")/../../tools" && pwd)/engine-shape.py"
# shellcheck source=tool_test_support.sh
source "$(dirname "$0")/tool_test_support.sh"

put src/demo/widget.h \
  '#pragma once' \
  'namespace demo {' \
  'struct Cache {' \
  '    RankedMutex<LockLevel::leaf> mutex;' \
  '    int size = 0;' \
  '};' \
  'class Widget {' \
  'public:' \
  '    Widget();' \
  '    Widget(const Widget&) = delete;' \
  '    Widget& operator=(const Widget&) = delete;' \
  '    int size() const { return size_; }' \
  '    void run(const std::string& text);' \
  '    void fill();' \
  '    void sort();' \
  '    bool scan();' \
  'private:' \
  '    friend struct WidgetProbe;' \
  '    struct Inner { int a; int b; };' \
  '    static constexpr int kLimit = 3;' \
  '    std::function<bool(const std::string&)> pick;' \
  '    RankedMutex<LockLevel::engine, std::recursive_mutex> mutex;' \
  '    RankedMutex<LockLevel::leaf> other_mutex;' \
  '    Cache cache;' \
  '    std::string name = "a { brace ; in a string";' \
  '    int size_{0};' \
  '    std::map<std::string, std::pair<int, int>> table;' \
  '};' \
  '}'
put src/demo/widget.cpp \
  '#include "demo/widget.h"' \
  'namespace demo {' \
  'namespace {' \
  "constexpr int kBig = 1'000'000;" \
  'const char* kText = "}}} {{{";' \
  'const char* kRaw = R"x(a } b { c)x";' \
  '}' \
  'Widget::Widget()' \
  '    : pick([](const std::string& s) { return !s.empty(); }),' \
  '      name("x") {' \
  '    if (kBig > 0) {' \
  '        size_ = 1;' \
  '    }' \
  '}' \
  'void Widget::run(const std::string& text) {' \
  '    auto each = [&](int n) {' \
  '        for (int i = 0; i < n; ++i) {' \
  '            size_ += i;' \
  '        }' \
  '    };' \
  '    each(3);  // } a brace in a comment' \
  '    /* { another */' \
  '}' \
  '}  // namespace demo'
# `table` is used in three of the class's files, every other member in one.
put src/demo/widget_fill.cpp 'void Widget::fill() { table.clear(); }'
put src/demo/widget_sort.cpp 'void Widget::sort() { table.size(); other.table.size(); }'
put src/demo/widget_scan.cpp 'bool Widget::scan() { return table.empty(); }'
put tests/demo/widget_probe.h \
  'struct WidgetProbe {' \
  '    static int reach(Widget& w) { return WidgetProbe::size(w); }' \
  '};'
put tests/demo/widget_test.cpp \
  'TEST(Widget, Runs) {' \
  '    EXPECT_EQ(WidgetProbe::reach(w), 0);' \
  '    WidgetProbe::reach(w);' \
  '}'

shape() {
  python3 "$script" --root "$work" --class Widget --header src/demo/widget.h \
    --sources 'src/demo/widget*.cpp' --tests tests --long 8 "$@"
}

out=$(shape --members 2>&1)
status=$?
expect_status 0 "$status" "the widget"
expect 'data members:      7' "$out"
expect 'member functions:  6 declared (6 names)' "$out"
expect 'mutexes (direct):  2 (1 re-entrant)' "$out"
expect 'src/demo/widget.h:22 mutex' "$out"
expect 'cache (Cache holds its own RankedMutex)' "$out"
expect "data members without a trailing '_': 6" "$out"
expect 'src/demo/widget.h:25 name: std::string name = "a { brace ; in a string"' "$out"
expect 'src/demo/widget*.cpp: 4 files, 27 lines' "$out"
expect 'data members used by at most two of these files: 6 of 7' "$out"
expect '     9  Widget::run  src/demo/widget.cpp:15' "$out"
expect '     7  Widget::Widget  src/demo/widget.cpp:8' "$out"
expect 'src functions over 8 lines: 1 (1 of them Widget members)' "$out"
expect 'WidgetProbe: 1 files, 2 calls' "$out"

# A class that never closes, a class that is not there, and a source file
# that is not text: a message and a failure, or a count, never a traceback.
put src/demo/broken.h 'class Widget {' '    int a;' '    void f() {'
out=$(shape --header src/demo/broken.h 2>&1)
status=$?
expect_status 1 "$status" "a class that never closes"
expect 'does not close' "$out"
out=$(shape --class Gadget 2>&1)
status=$?
expect_status 1 "$status" "a missing class"
expect 'class Gadget not found' "$out"
head -c 3000 /dev/urandom >"$work/src/demo/widget_noise.cpp"
printf '}}}} void Widget::run( {{ "\n' >>"$work/src/demo/widget_noise.cpp"
out=$(shape 2>&1)
status=$?
expect_status 0 "$status" "noise in a source"
refuse Traceback "$out"
expect 'data members:      7' "$out"

finish engine-shape
