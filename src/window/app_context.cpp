/*
 * Checks the fixed configuration and gathers pointers to it, the asset table and the permission
 * table on a short-lived thread, then hands them back by value once that thread has been joined.
 */
#include "window/app_context.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>

namespace korvane {

namespace {

struct Build {
  const AssetTable* assets;
  ApplicationContext context;
};

void* build(void* data) {
  auto& job = *static_cast<Build*>(data);
  const AppConfig& config = app_config();
  if (auto status = check_app_config(config); !status) {
    std::fprintf(stderr, "the generated application context failed fatally during creation: %s\n",
                 status.error().c_str());
    std::exit(101);
  }
  job.context = {&config, job.assets, &interface_permissions()};
  return nullptr;
}

}  // namespace

ApplicationContext build_application_context(const AssetTable& assets) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  // The thread writes its result into this local, so the join below must come before the context
  // is read or this frame ends.
  Build job{&assets, {}};
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::abort();
  }
  pthread_join(thread, nullptr);
  return job.context;
}

}  // namespace korvane
