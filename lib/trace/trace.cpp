/*
 * Records spans and moves them, once ended, through a bounded queue to the exporter. Start creates
 * a span that shares ownership of its provider; End moves the span's data into enqueue, and the
 * worker thread or a flushing caller takes it out again in batches through exportQueued. The
 * provider's mu_ guards the queue and the stop flags, while exportMu_ lets one thread at a time
 * use the exporter. The two are not held together, so ending a span doesn't wait for a slow
 * export. Shutdown stops the worker first and then drains what is left itself.
 */
#include "lib/trace/trace.hpp"

#include <cstdlib>
#include <random>

#include "lib/strings/strings.hpp"
#include "lib/url/url.hpp"

namespace korvatine::trace {

namespace {

std::uint64_t nowUnixNano() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

template <size_t N>
std::array<std::uint8_t, N> randomID() {
  // The generator is shared by all threads and isn't thread-safe by itself. Each identifier length
  // has its own generator and lock.
  static std::mutex mu;
  static std::mt19937_64 rng{std::random_device{}()};
  std::array<std::uint8_t, N> id{};
  std::lock_guard lock(mu);
  // An all-zero identifier is drawn again, since a zero parent identifier means that there is no
  // parent.
  do {
    for (auto& b : id) b = static_cast<std::uint8_t>(rng());
  } while (id == std::array<std::uint8_t, N>{});
  return id;
}

// An unset variable and an empty one look the same to callers.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Replacing a value keeps the key's original position, so keys stay unique and in the order they
// were first set.
void put(Attributes& attrs, const std::string& key, Value value) {
  for (auto& [k, v] : attrs)
    if (k == key) {
      v = std::move(value);
      return;
    }
  attrs.emplace_back(key, std::move(value));
}

}  // namespace

std::string Hex(const std::uint8_t* data, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// The pointer refers into `attributes` and is invalid once that list changes.
const Value* Resource::Get(const std::string& key) const {
  for (const auto& [k, v] : attributes)
    if (k == key) return &v;
  return nullptr;
}

bool SpanData::HasParent() const { return parentSpanID != SpanID{}; }

Resource NewServiceResource(const std::string& serviceName, const std::string& serviceVersion, std::string* partial) {
  Resource r;
  r.schemaURL = kSchemaURL;
  // From here on, a later put replaces an earlier one with the same key, so the order of these
  // steps is the order of precedence, lowest first.
  put(r.attributes, "telemetry.sdk.language", "cpp");
  put(r.attributes, "telemetry.sdk.name", "korvatine");
  std::string bad;
  std::vector<std::string> pairs;
  std::string all = env("OTEL_RESOURCE_ATTRIBUTES");
  // For "a=1,b=2" the pieces start at 0 and 4, and start then becomes 8, past the size of 7. The
  // <= lets an empty text or a trailing comma yield an empty piece, which is skipped below.
  for (size_t start = 0; start <= all.size();) {
    size_t comma = all.find(',', start);
    if (comma == std::string::npos) comma = all.size();
    pairs.push_back(all.substr(start, comma - start));
    start = comma + 1;
  }
  for (const auto& pair : pairs) {
    if (strings::TrimSpace(pair).empty()) continue;
    auto eq = pair.find('=');
    auto key = eq == std::string::npos ? "" : strings::TrimSpace(pair.substr(0, eq));
    // Decoding comes after splitting, so an encoded comma or equals sign can be part of a value. A
    // piece without "=" is turned into a failure here and reported like a bad escape.
    auto value = eq == std::string::npos ? Result<std::string>(fail("missing value"))
                                         : url::QueryUnescape(strings::TrimSpace(pair.substr(eq + 1)));
    if (key.empty() || !value) {
      bad += (bad.empty() ? "" : ", ") + std::string("invalid resource attribute \"") + pair + "\"";
      continue;
    }
    put(r.attributes, key, *value);
  }
  if (auto name = env("OTEL_SERVICE_NAME"); !name.empty()) put(r.attributes, "service.name", name);
  put(r.attributes, "service.name", serviceName);
  put(r.attributes, "service.version", serviceVersion);
  // Written even when nothing was malformed, which clears any text the caller's string held
  // before.
  if (partial) *partial = bad;
  return r;
}

// ---------------------------------------------------------------- Span

void Span::SetAttribute(const std::string& key, Value value) {
  std::lock_guard lock(mu_);
  if (!ended_) put(data_.attributes, key, std::move(value));
}

void Span::AddEvent(const std::string& name, Attributes attributes) {
  std::lock_guard lock(mu_);
  if (!ended_) data_.events.push_back({name, nowUnixNano(), std::move(attributes)});
}

void Span::RecordError(const std::string& message) { AddEvent("exception", {{"exception.message", message}}); }

void Span::SetStatus(StatusCode code, const std::string& description) {
  std::lock_guard lock(mu_);
  // Once the status is Ok this returns for every code, so a later Error can't override it.
  if (ended_ || code == StatusCode::Unset || data_.status == StatusCode::Ok) return;
  data_.status = code;
  data_.statusDescription = code == StatusCode::Error ? description : "";
}

void Span::SetKind(SpanKind kind) {
  std::lock_guard lock(mu_);
  if (!ended_) data_.kind = kind;
}

void Span::End() {
  SpanData done;
  {
    std::lock_guard lock(mu_);
    if (ended_) return;
    // Set under the lock, so of several threads calling End just one goes on to hand over the
    // data, and setters that come later leave the moved-from data alone.
    ended_ = true;
    data_.endUnixNano = nowUnixNano();
    // The identifiers are arrays, which a move merely copies, so an ended span can still serve as
    // a parent in Start.
    done = std::move(data_);
  }
  if (provider_) provider_->enqueue(std::move(done));
  // An ended span that someone still holds no longer keeps the provider alive.
  provider_.reset();
}

// ---------------------------------------------------------------- provider

std::shared_ptr<TracerProvider> TracerProvider::New(std::unique_ptr<Exporter> exporter, Resource resource,
                                                    BatchOptions options) {
  std::shared_ptr<TracerProvider> p(new TracerProvider(std::move(exporter), std::move(resource), options));
  // The thread starts once the object is fully built. It gets a raw pointer because an owning one
  // would keep the provider alive for as long as the loop runs.
  p->worker_ = std::thread([raw = p.get()] { raw->loop(); });
  return p;
}

TracerProvider::TracerProvider(std::unique_ptr<Exporter> exporter, Resource resource, BatchOptions options)
    : exporter_(std::move(exporter)), resource_(std::move(resource)), options_(options) {}

TracerProvider::~TracerProvider() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) {
    if (worker_.get_id() == std::this_thread::get_id())
      worker_.detach();
    else
      worker_.join();
  }
}

// A child takes over its parent's trace identifier, while a root draws a new one. The provider
// must be owned by a shared_ptr, as New arranges, for shared_from_this to work.
std::shared_ptr<Span> TracerProvider::Start(const std::string& scope, const std::string& name, const Span* parent) {
  SpanData d;
  d.name = name;
  d.scope = scope;
  d.startUnixNano = nowUnixNano();
  if (parent) {
    d.traceID = parent->traceID();
    d.parentSpanID = parent->spanID();
  } else {
    d.traceID = randomID<16>();
  }
  d.spanID = randomID<8>();
  return std::shared_ptr<Span>(new Span(shared_from_this(), std::move(d)));
}

void TracerProvider::enqueue(SpanData span) {
  bool full;
  {
    std::lock_guard lock(mu_);
    // A full queue drops the new span rather than blocking the thread that ended it. With the
    // defaults the worker is woken at 512 queued spans, and dropping starts at 2048.
    if (stopped_ || queue_.size() >= options_.maxQueueSize) return;
    queue_.push_back(std::move(span));
    full = queue_.size() >= options_.maxExportBatchSize;
  }
  if (full) wake_.notify_all();
}

// Expects `lock` to be held and returns with it held, but releases it around each export. Spans
// queued in the meantime are picked up too, as the queue is checked again after every batch.
Status TracerProvider::exportQueued(std::unique_lock<std::mutex>& lock,
                                    std::chrono::steady_clock::time_point deadline) {
  Status outcome;
  while (!queue_.empty()) {
    std::vector<SpanData> batch;
    while (!queue_.empty() && batch.size() < options_.maxExportBatchSize) {
      batch.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    lock.unlock();
    {
      std::lock_guard exporting(exportMu_);
      // The first failure is the one reported. Later batches are still tried, and a failed batch
      // is not put back in the queue.
      if (auto st = exporter_->Export(batch, resource_, deadline); !st && outcome) outcome = st;
    }
    lock.lock();
  }
  return outcome;
}

void TracerProvider::loop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    // Wakes early for a full batch or a stop, otherwise after the delay, when even a partly filled
    // batch is sent.
    wake_.wait_for(lock, options_.scheduleDelay,
                   [&] { return stopping_ || queue_.size() >= options_.maxExportBatchSize; });
    // Spans still queued at this point are left for Shutdown, which exports them under its own
    // deadline.
    if (stopping_) break;
    (void)exportQueued(lock, std::chrono::steady_clock::now() + options_.exportTimeout);
  }
}

Status TracerProvider::ForceFlush(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  return exportQueued(lock, deadline);
}

Status TracerProvider::Shutdown(std::chrono::steady_clock::time_point deadline) {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return fail("trace: provider already shut down");
    stopping_ = true;
  }
  wake_.notify_all();
  // The worker has to be finished before the final drain. A thread can't join itself, hence the
  // comparison of identifiers.
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
  Status outcome;
  {
    std::unique_lock lock(mu_);
    // Set before draining: exportQueued releases the lock, and spans accepted during that time
    // could keep the drain from ending.
    stopped_ = true;
    outcome = exportQueued(lock, deadline);
  }
  std::lock_guard exporting(exportMu_);
  // The exporter is shut down even when the drain failed, but the earlier error is the one
  // returned.
  if (auto st = exporter_->Shutdown(); !st && outcome) outcome = st;
  return outcome;
}

}  // namespace korvatine::trace
