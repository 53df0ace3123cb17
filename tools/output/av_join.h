// The join of a container file's segments: the video packets of the parts
// (each a container written by a segment's run, same encoder and settings,
// each starting on a keyframe and referring to no frame outside it) copied
// in order, each frame at its time in INPUT, and every other stream and the
// chapters copied once from INPUT, interleaved by time. The parts' first
// file gives the streams' layout and descriptions, as the run in one piece
// writes them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/cli/cli_options.h"

namespace norbtool {

// Why the container OUTPUT of request cannot be joined from its segments'
// parts (empty when it can): its encoder's separate runs do not follow each
// other as one stream, or the output's name does not tell the container.
std::string WhyContainerStaysWhole(const RunRequest &request);

// Writes the join of parts into output (named output_name, whose extension
// picks the container); stream is INPUT's video stream enhanced (-1: the
// first); *frames gets the number of video frames. False with a message.
bool JoinContainerParts(const std::string &input, int stream, const std::vector<std::string> &parts,
                        const std::string &output_name, std::FILE *output, int64_t *frames, std::string *error);

}  // namespace norbtool
