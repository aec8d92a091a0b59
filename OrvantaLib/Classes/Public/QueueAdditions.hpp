/*
 * Uses a std::deque first in, first out; taking from an empty queue answers nullopt and leaves it
 * unchanged.
 */
#pragma once
// Queue operations on a double-ended list.

#include <deque>
#include <optional>

template <typename T>
void orv_enqueue(std::deque<T>& queue, T value) {
    queue.push_back(std::move(value));
}

template <typename T>
std::optional<T> orv_queueHead(const std::deque<T>& queue) {
    if (queue.empty()) {
        return std::nullopt;
    }
    return queue.front();
}

template <typename T>
std::optional<T> orv_dequeue(std::deque<T>& queue) {
    if (queue.empty()) {
        return std::nullopt;
    }
    std::optional<T> head(std::move(queue.front()));
    queue.pop_front();
    return head;
}

// Takes the front element, exactly as orv_dequeue does, not the one added last.
template <typename T>
std::optional<T> orv_pop(std::deque<T>& queue) {
    return orv_dequeue(queue);
}
