#pragma once

#include <QString>

class ServiceConfig;
class StopToken;

// The similarity service: POST similarity_url + "/text_xiangsi_yange" with the form fields text1,
// text2 and key (similarity_key), UTF-8 percent-encoded. The answer's member "data" (0 = completely
// different, 1 = identical) as a number; 0 when the request fails, times out (30 s) or the answer is
// not JSON. failure, when given, gets one short line saying why a call gave no number.
double checkSimilarity(const ServiceConfig& config, const QString& text1, const QString& text2,
                       const StopToken* stop = nullptr, QString* failure = nullptr);

// The number as the result box shows it: a whole percent, rounded down, within 0..100.
int similarityPercent(double number);
