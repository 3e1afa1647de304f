#pragma once
// The CPU usage and disk read/write meters: objects of the traffic model that read their two values
// from performance counters instead of captured traffic.
namespace nivo {

class PerfCounterFactory;
class TrafficModel;

// Each opens its counters by name, else by the system's index, and only then inserts the object at the
// front of the model's list, so the running sampler never reads a half-opened meter.
void createDiskMeter(TrafficModel& model, PerfCounterFactory* counters);
void createCpuMeter(TrafficModel& model, PerfCounterFactory* counters);

} // namespace nivo
