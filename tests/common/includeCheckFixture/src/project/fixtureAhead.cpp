// Work started ahead on a thread of its own, outside the work-ahead helper:
// the threading check reports it; asking for the core count starts nothing.
std::thread ahead([] {});
const unsigned cores = std::thread::hardware_concurrency();
auto later = std::async(std::launch::async, [] { return 1; });
