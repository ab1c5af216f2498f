// get_acd_agents.js
