#pragma once

class JobRegistry;
struct JobContext;

// The originality page: how alike two texts are, through the similarity service.
void similarityJob(JobContext& ctx);

void registerSimilarityTools(JobRegistry& r);
