#pragma once

#include <QString>

class ServiceConfig;
class StopToken;

// What a similarity check gave: the service's number, or why there is none.
struct SimilarityAnswer {
    double number = 0;  // 0 = completely different, 1 = identical
    QString failure;    // why there is no number, one short line; empty when number is the service's
    bool ok() const { return failure.isEmpty(); }
};

// The similarity service: POST similarity_url + "/text_xiangsi_yange" with the form fields text1,
// text2 and key (similarity_key), UTF-8 percent-encoded. The answer's member "data" as a number. No
// answer within 30 s, a status outside 2xx, an answer that is not JSON or whose "data" is not a
// number are failures.
SimilarityAnswer checkSimilarity(const ServiceConfig& config, const QString& text1, const QString& text2,
                                 const StopToken* stop = nullptr);

// The number as the result box shows it: a whole percent, rounded down, within 0..100.
int similarityPercent(double number);
