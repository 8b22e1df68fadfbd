// The protocol in one include: the records with their constructors (the deck,
// error, status, statistics and rating responses are filled in responses.cpp,
// the card responses in presentation.cpp) and their JSON writer.
#pragma once

#include "protocol/json_writer.hpp"
#include "protocol/presentation.hpp"
#include "protocol/records.hpp"
#include "storage/storage.hpp"  // ProgressCounts, DailyReviewBucket
