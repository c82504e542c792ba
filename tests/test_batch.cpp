// bandsway-batch's own logic on crafted bytes: which lines of the jobs'
// output the driver believes.
#include <algorithm>

#include <gtest/gtest.h>

#include "batch.hpp"

namespace {

// A job's line for a file: the mark, the length of the body, the body.
std::string line_of(const std::string &body) {
  return std::string(job_mark) + std::to_string(body.size()) + "\t" + body;
}

// An ok body for path: chunks 40 and the values 0 to 767.
std::string ok_body(const std::string &path) {
  std::string b = "ok\t10.000\t" + path + "\t40";
  for (int i = 0; i < row_values; i++)
    b += "\t" + std::to_string(i);
  return b;
}

} // namespace

// Only a whole line of this version, of a file of the run without a result
// yet, is a result; everything else is damage, and only damage.
TEST(TakeLine, OnlyWholeResultsOfTheRunsFiles) {
  const std::string a = ok_body("a");
  const struct {
    const char *name;
    std::vector<std::string> lines;
    std::size_t results, damaged;
    bool other_version;
  } cases[] = {
      {"a row", {line_of(a)}, 1, 0, false},
      {"a short file", {line_of("short\t3.000\tb\t3.0 s")}, 1, 0, false},
      {"a failure, length unknown",
       {line_of("failed\t-\tb\tcut")},
       1,
       0,
       false},
      {"a frame longer than its body", {line_of(a) + "\t1"}, 0, 1, false},
      {"a frame shorter than its body",
       {line_of(a).substr(0, line_of(a).size() - 4)},
       0,
       1,
       false},
      // parallel glued the start of a cut-off job's line to another's.
      {"two jobs' lines run together",
       {line_of(a).substr(0, 200) + line_of(ok_body("b"))},
       0,
       1,
       false},
      {"a length with a leading zero",
       {"\tbsw3 0" + line_of(a).substr(6)},
       0,
       1,
       false},
      {"a file not in the run", {line_of(ok_body("c"))}, 0, 1, false},
      {"a file's result twice", {line_of(a), line_of(a)}, 1, 1, false},
      {"another status", {line_of("fine\t3.000\tb\tx")}, 0, 1, false},
      {"a negative length of time", {line_of("short\t-3\tb\tx")}, 0, 1, false},
      {"a failure without its reason",
       {line_of("failed\t-\tb\t")},
       0,
       1,
       false},
      {"a row of 767 values",
       {line_of(a.substr(0, a.rfind('\t')))},
       0,
       1,
       false},
      {"another version's line", {"\tbsw4 12\tok\t1\ta\t1"}, 0, 0, true},
      {"the old version's start", {"\tbsw start 2 host\ta"}, 0, 0, true},
      {"a bare row", {a.substr(a.find("\ta") + 1)}, 0, 1, false},
      {"the job log's header and a job of it",
       {"Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\t"
        "Command",
        "1\t:\t1797000405.168\t0.503\t0\t30\t0\t0\tbandsway-batch --job"},
       0,
       0,
       false},
      {"a job log line cut short", {"1\t:\t17\t0.5"}, 0, 1, false},
  };
  for (const auto &c : cases) {
    run r;
    r.todo.resize(2);
    r.todo[0].path = "a";
    r.todo[1].path = "b";
    r.held.resize(2);
    r.next = 2; // nothing goes to standard output
    for (const std::string &l : c.lines)
      take_line(r, l);
    EXPECT_EQ(r.done, c.results) << c.name;
    EXPECT_EQ(r.n.damaged, c.damaged) << c.name;
    EXPECT_EQ(r.other_version.empty(), !c.other_version) << c.name;
  }
}

// A job that the job log shows failed is counted, by its exit status or
// its signal.
TEST(TakeLine, TheJobLogsFailedJobs) {
  run r;
  for (const char *l :
       {"1\thostA\t1.0\t0.5\t0\t30\t127\t0\tcmd",
        "2\t:\t1.0\t0.5\t0\t30\t0\t9\tcmd", "3\t:\t1.0\t0.5\t0\t30\t0\t0\tcmd"})
    take_line(r, l);
  EXPECT_EQ(r.n.failed_jobs, 2U);
  EXPECT_EQ(r.n.damaged, 0U);
}
