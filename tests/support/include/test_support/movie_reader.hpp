#pragma once
// Reads a movie back for the recording tests: its video frames as RGB with
// their times, and its first audio track as mono samples with the time of
// the first one.
#include <string>
#include <vector>

namespace test_support {

struct Frame {
    double time = 0;  // seconds
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    const unsigned char* at(int x, int y) const { return &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
};

struct Movie {
    bool opened = false;
    double duration = 0;  // seconds, of the container
    std::vector<Frame> frames;
    int audio_tracks = 0;
    double audio_start = 0;  // time of audio[0]
    int audio_rate = 0;
    std::vector<float> audio;  // first track, left channel
    // Where each decoded block of `audio` starts: its index there and its
    // time in the movie (blocks that do not follow each other leave a gap).
    struct Block {
        size_t index = 0;
        double time = 0;
    };
    std::vector<Block> audio_blocks;
    // The movie time of audio[i], from the block that holds it.
    double audio_time(size_t i) const;
};

Movie read_movie(const std::string& path, bool keep_frames = true);

}  // namespace test_support
