// Geo loaders side by side: build time and peak memory of a routing section whose rules name lists
// of large generated geo files, once with "standard" and once with "memconservative".
//
// Each build runs in a fresh process (this program started again with --child), so that neither
// loader inherits the other's heap; the peak is the child's high-water mark of resident memory
// after exec (VmHWM), and "build growth" is that peak minus the resident memory just before the
// build. (wait4's ru_maxrss is not used: it also counts the image before exec, i.e. the driver.)
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "zerran-core/app/router/config.pb.h"
#include "zerran-core/app/router/router.h"
#include "zerran-core/infra/conf/router.h"

namespace {

namespace router = ::zerran::core::app::router;
namespace fs = std::filesystem;

struct ListSpec {
  const char* name;
  int size;
};
// One large list and a few others, as in the desktop's files, where the rules name only some lists.
constexpr ListSpec kSites[] = {{"big", 100000}, {"ads", 2000}, {"gfw", 20000}, {"apple", 5000}, {"google", 10000}};
constexpr ListSpec kIPs[] = {{"big", 10000}, {"private", 8}, {"us", 3000}, {"jp", 1000}};

struct Scenario {
  const char* name;
  std::vector<std::string> sites;
  std::vector<std::string> ips;
};
const std::vector<Scenario> kScenarios = {
    // The desktop template's shape: a small ads list, the big list, private ranges, the big ranges.
    {"desktop-like", {"ads", "big"}, {"private", "big"}},
    {"every list", {"big", "ads", "gfw", "apple", "google"}, {"big", "private", "us", "jp"}},
    {"small lists only", {"ads", "apple"}, {"private", "jp"}},
};

std::string RandomLabel(std::mt19937& rng, int min, int max) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string s(std::uniform_int_distribution<int>(min, max)(rng), 'a');
  for (auto& c : s) c = kChars[std::uniform_int_distribution<int>(0, 35)(rng)];
  return s;
}

void Write(const fs::path& path, const google::protobuf::MessageLite& m) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out || !m.SerializeToOstream(&out)) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

void Generate(const fs::path& dir) {
  std::mt19937 rng(42);
  static constexpr const char* kTlds[] = {".com", ".cn", ".net", ".org", ".com.cn"};
  router::GeoSiteList sites;
  for (const auto& spec : kSites) {
    auto* e = sites.add_entry();
    e->set_country_code(spec.name);
    for (int i = 0; i < spec.size; ++i) {
      auto* d = e->add_domain();
      d->set_type(i % 50 == 0 ? router::Domain::Full : router::Domain::RootDomain);
      d->set_value(RandomLabel(rng, 4, 14) + kTlds[i % 5]);
      if (i % 10 == 0) {
        auto* a = d->add_attribute();
        a->set_key("ads");
        a->set_bool_value(true);
      }
    }
  }
  Write(dir / "geosite.dat", sites);

  router::GeoIPList ips;
  for (const auto& spec : kIPs) {
    auto* e = ips.add_entry();
    e->set_country_code(spec.name);
    for (int i = 0; i < spec.size; ++i) {
      auto* c = e->add_cidr();
      if (i % 8 == 7) {
        std::string ip(16, '\0');
        for (int b = 0; b < 6; ++b) ip[b] = static_cast<char>(rng());
        c->set_ip(ip);
        c->set_prefix(48);
      } else {
        const auto v = static_cast<std::uint32_t>(rng());
        c->set_ip(std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), 0});
        c->set_prefix(16 + i % 9);
      }
    }
  }
  Write(dir / "geoip.dat", ips);
}

std::string RoutingJSON(const Scenario& s) {
  std::string rules;
  auto add = [&](const std::string& rule) { rules += (rules.empty() ? "" : ",") + rule; };
  for (const auto& name : s.sites) add(R"({"type":"field","outboundTag":"direct","domain":["geosite:)" + name + "\"]}");
  std::string ips;
  for (const auto& name : s.ips) ips += (ips.empty() ? "\"geoip:" : ",\"geoip:") + name + "\"";
  add(R"({"type":"field","outboundTag":"direct","ip":[)" + ips + "]}");
  add(R"({"type":"field","outboundTag":"proxy","port":"0-65535"})");
  return R"({"domainStrategy":"IPIfNonMatch","rules":[)" + rules + "]}";
}

long StatusKB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  }
  return -1;
}

// In the child: one build, then "<ms> <rss before kB> <peak kB> <kept kB> <config bytes>" on stdout;
// "kept" is the resident memory the built configuration itself holds (measured after giving freed
// heap back), the floor under any loader's peak.
int Child(const std::string& loader, const std::string& dir, int scenario) {
  ::setenv("zerran.location.asset", dir.c_str(), 1);
  ::setenv("zerran.conf.geoloader", loader.c_str(), 1);
  zerran::infra::conf::RouterConfig section;
  if (auto r = Decode(zerran::infra::conf::Json::parse(RoutingJSON(kScenarios[scenario])), section); !r) {
    std::fprintf(stderr, "%s\n", r.error().Text().c_str());
    return 1;
  }
  const long before = StatusKB("VmRSS:");
  const auto start = std::chrono::steady_clock::now();
  auto built = section.Build();
  const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!built) {
    std::fprintf(stderr, "%s\n", built.error().Text().c_str());
    return 1;
  }
  const long peak = StatusKB("VmHWM:");
  ::malloc_trim(0);
  std::printf("%.1f %ld %ld %ld %zu\n", ms, before, peak, StatusKB("VmRSS:") - before, (*built)->ByteSizeLong());
  return 0;
}

// Runs this program again with `args` and gives what it printed; a failed child ends the driver.
std::string RunSelf(const std::string& self, const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe(fds) != 0) std::exit(1);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    std::vector<char*> argv{const_cast<char*>(self.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(self.c_str(), argv.data());
    std::_Exit(127);
  }
  ::close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "child %s failed\n", args.front().c_str());
    std::exit(1);
  }
  return out;
}

// In the child, over real files: the router built from the desktop's two site rules, then the
// typed configuration dropped; prints "<domains> <bytes of their text> <kB the router keeps>".
int RouterChild(const std::string& loader, const std::string& dir) {
  ::setenv("zerran.location.asset", dir.c_str(), 1);
  ::setenv("zerran.conf.geoloader", loader.c_str(), 1);
  zerran::infra::conf::RouterConfig section;
  const char* kRules = R"({"domainStrategy":"IPIfNonMatch","rules":[
    {"type":"field","outboundTag":"block","domain":["geosite:category-ads-all"]},
    {"type":"field","outboundTag":"direct","domain":["geosite:cn"]}]})";
  if (auto r = Decode(zerran::infra::conf::Json::parse(kRules), section); !r) {
    std::fprintf(stderr, "%s\n", r.error().Text().c_str());
    return 1;
  }
  ::malloc_trim(0);
  const long before = StatusKB("VmRSS:");
  auto built_router = std::make_unique<zerran::app::router::Router>();
  std::size_t domains = 0, text = 0;
  {
    auto built = section.Build();
    if (!built) {
      std::fprintf(stderr, "%s\n", built.error().Text().c_str());
      return 1;
    }
    const auto& config = static_cast<const router::Config&>(**built);
    for (const auto& rule : config.rule()) {
      domains += static_cast<std::size_t>(rule.domain_size());
      for (const auto& d : rule.domain()) text += d.value().size();
    }
    if (auto r = built_router->Init(config, nullptr, nullptr); !r) {
      std::fprintf(stderr, "%s\n", r.error().Text().c_str());
      return 1;
    }
  }
  ::malloc_trim(0);
  std::printf("%zu %zu %ld\n", domains, text, StatusKB("VmRSS:") - before);
  return 0;
}

struct RouterSample {
  std::size_t domains = 0, text = 0;
  long kept_kb = 0;
};

RouterSample RunRouterChild(const std::string& self, const std::string& loader, const std::string& dir) {
  const std::string out = RunSelf(self, {"--router-child", loader, dir});
  RouterSample s;
  if (std::sscanf(out.c_str(), "%zu %zu %ld", &s.domains, &s.text, &s.kept_kb) != 3) {
    std::fprintf(stderr, "router child for %s printed %s\n", loader.c_str(), out.c_str());
    std::exit(1);
  }
  return s;
}

// The built router's memory per domain beyond the domain's own text, with each loader.
int RealFiles(const std::string& self, const std::string& dir, int runs) {
  std::printf("router holding geosite:category-ads-all + geosite:cn from %s; median of %d fresh processes\n", dir.c_str(), runs);
  std::printf("%-16s %9s %12s %14s %22s\n", "loader", "domains", "text KiB", "router KiB", "bytes/domain beyond text");
  for (const char* loader : {"standard", "memconservative"}) {
    std::vector<RouterSample> samples;
    for (int i = 0; i < runs; ++i) samples.push_back(RunRouterChild(self, loader, dir));
    std::sort(samples.begin(), samples.end(), [](const RouterSample& a, const RouterSample& b) { return a.kept_kb < b.kept_kb; });
    const auto& m = samples[samples.size() / 2];
    const double beyond = (static_cast<double>(m.kept_kb) * 1024.0 - static_cast<double>(m.text)) / static_cast<double>(m.domains);
    std::printf("%-16s %9zu %12.1f %14ld %22.1f\n", loader, m.domains, m.text / 1024.0, m.kept_kb, beyond);
  }
  return 0;
}

struct Sample {
  double ms = 0;
  long before_kb = 0;
  long peak_kb = 0;
  long kept_kb = 0;
  std::size_t config_bytes = 0;
};

Sample RunChild(const std::string& self, const std::string& loader, const fs::path& dir, int scenario) {
  const std::string out = RunSelf(self, {"--child", loader, dir.string(), std::to_string(scenario)});
  Sample s;
  if (std::sscanf(out.c_str(), "%lf %ld %ld %ld %zu", &s.ms, &s.before_kb, &s.peak_kb, &s.kept_kb, &s.config_bytes) != 5) {
    std::fprintf(stderr, "child for %s printed %s\n", loader.c_str(), out.c_str());
    std::exit(1);
  }
  return s;
}

// Median time of a few runs; the peak of the same runs (it barely moves).
Sample Measure(const std::string& self, const std::string& loader, const fs::path& dir, int scenario, int runs) {
  std::vector<Sample> samples;
  for (int i = 0; i < runs; ++i) samples.push_back(RunChild(self, loader, dir, scenario));
  std::sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.ms < b.ms; });
  Sample m = samples[samples.size() / 2];
  for (const auto& s : samples) m.peak_kb = std::max(m.peak_kb, s.peak_kb);
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--child") return Child(argv[2], argv[3], std::atoi(argv[4]));
  if (argc == 4 && std::string(argv[1]) == "--router-child") return RouterChild(argv[2], argv[3]);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // --real <geodata folder> [runs]: the router's memory over the files the build makes.
  if (argc > 2 && std::string(argv[1]) == "--real") return RealFiles(self, argv[2], argc > 3 ? std::max(1, std::atoi(argv[3])) : 3);
  // [runs per cell] [--keep: leave the generated files for a closer look]
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const bool keep = argc > 2 && std::string(argv[2]) == "--keep";

  std::string tmpl = (fs::temp_directory_path() / "zerran-geobench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return 1;
  const fs::path dir = tmpl;
  // Generated in a child of its own, so that the driver stays small.
  if (const pid_t gen = ::fork(); gen == 0) {
    Generate(dir);
    std::_Exit(0);
  } else {
    int status = 0;
    ::waitpid(gen, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  }
  std::printf("geosite.dat %.1f MiB:", fs::file_size(dir / "geosite.dat") / 1048576.0);
  for (const auto& s : kSites) std::printf(" %s=%d", s.name, s.size);
  std::printf(" domains\ngeoip.dat   %.1f MiB:", fs::file_size(dir / "geoip.dat") / 1048576.0);
  for (const auto& s : kIPs) std::printf(" %s=%d", s.name, s.size);
  std::printf(" ranges\nmedian of %d runs per cell; peak = VmHWM of a fresh process; growth = peak - RSS before build;\n"
              "result = memory the built configuration keeps (what any loader must hold at the end)\n\n", runs);

  std::printf("%-18s %-16s %10s %14s %16s %15s\n", "rules name", "loader", "build ms", "peak RSS MiB", "build growth MiB",
              "result MiB");
  for (int i = 0; i < static_cast<int>(kScenarios.size()); ++i) {
    const Sample std_s = Measure(self, "standard", dir, i, runs);
    const Sample mem_s = Measure(self, "memconservative", dir, i, runs);
    if (std_s.config_bytes != mem_s.config_bytes) {
      std::fprintf(stderr, "loaders built different configurations (%zu vs %zu bytes)\n", std_s.config_bytes, mem_s.config_bytes);
      return 1;
    }
    std::string lists;
    for (const auto& s : kScenarios[i].sites) lists += " geosite:" + s;
    for (const auto& s : kScenarios[i].ips) lists += " geoip:" + s;
    for (const auto* s : {&std_s, &mem_s}) {
      std::printf("%-18s %-16s %10.1f %14.1f %16.1f %15.1f\n", s == &std_s ? kScenarios[i].name : "",
                  s == &std_s ? "standard" : "memconservative", s->ms, s->peak_kb / 1024.0,
                  (s->peak_kb - s->before_kb) / 1024.0, s->kept_kb / 1024.0);
    }
    std::printf("%-18s %-16s %9.2fx %13.2fx %15.2fx   (%s)\n\n", "", "ratio mem/std", mem_s.ms / std_s.ms,
                static_cast<double>(mem_s.peak_kb) / std_s.peak_kb,
                static_cast<double>(mem_s.peak_kb - mem_s.before_kb) / (std_s.peak_kb - std_s.before_kb), lists.c_str() + 1);
  }
  if (keep) {
    std::printf("files kept in %s\n", dir.c_str());
  } else {
    fs::remove_all(dir);
  }
  return 0;
}
