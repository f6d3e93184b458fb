// The verbs of vexa-patchtool. Each takes the arguments after the verb (argv[0] is the verb) and
// returns the process exit code: 0 on success, non-zero after printing a one-line reason.
#pragma once

int RunDiff(int argc, char** argv);
int RunPack(int argc, char** argv);
int RunUnpack(int argc, char** argv);
int RunApply(int argc, char** argv);
int RunPayload(int argc, char** argv);
int RunInspect(int argc, char** argv);
int RunCatalogue(int argc, char** argv);
int RunKeygen(int argc, char** argv);
int RunVerify(int argc, char** argv);
