#pragma once
// Goals stated as the ratio of one benchmark's CPU time to a baseline benchmark's, both from the
// same run. Register goals at static-initialisation time; the shared main prints one line per goal
// after the usual table:  ratio <name> <value> goal <limit>

#include <string>

namespace varnik::bench {

struct RatioGoal {
  std::string name;      // what the line is called
  std::string measured;  // benchmark name, as Google Benchmark prints it; several separated by "|":
                         // the slowest of them counts
  std::string baseline;  // benchmark name of the raw library call
  double limit;          // the goal: measured / baseline at most this
};

// Returns true so that it can initialise a static.
bool add_ratio_goal(RatioGoal goal);

}  // namespace varnik::bench
