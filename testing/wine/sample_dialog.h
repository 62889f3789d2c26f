// Ids of the sample dialog that the program-driver tests drive.
#pragma once

#define IDD_SAMPLE 100
#define IDC_SAMPLE_EDIT 1001
#define IDC_SAMPLE_COPY 1002
#define IDC_SAMPLE_ECHO 1003
#define SAMPLE_EXIT_OK 7
#define SAMPLE_EXIT_CANCEL 9
