#include "platform/threads/HelperThread.h"

namespace nendaro {

bool HelperThread::start(std::function<void()> work, std::size_t stackBytes) {
    join();
    work_ = std::move(work);
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setstacksize(&attributes, stackBytes);
    started_ = pthread_create(&thread_, &attributes, run, this) == 0;
    pthread_attr_destroy(&attributes);
    return started_;
}

void HelperThread::join() noexcept {
    if (!started_) return;
    pthread_join(thread_, nullptr);
    started_ = false;
}

void* HelperThread::run(void* self) {
    static_cast<HelperThread*>(self)->work_();
    return nullptr;
}

}  // namespace nendaro
